#include "framework/qt/ErrorReport.h"

#include "framework/Dialogs.h"

namespace fw {

namespace {
void Show(const QString& text) {
  try {
    CurrentDialogs().Message(text, MessageKind::Warning);
  } catch (...) {
    // A report that cannot be shown is dropped; the program goes on.
  }
}
}  // namespace

QString UnhandledErrorText(const std::exception& error) {
  const QString text = QString::fromUtf8(error.what());
  return text.isEmpty() ? QStringLiteral("An error occurred that the program did not handle.") : text;
}

void ReportUnhandledError(const std::exception& error) { Show(UnhandledErrorText(error)); }

void ReportUnhandledError() { Show(QStringLiteral("An error of an unknown kind occurred.")); }

}  // namespace fw
