/*
 * Blocks the caller in each dialog until the user answers, with the message box built apart from
 * being run so that it can be had without showing it.
 */
#include "framework/qt/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>

#include "framework/FileType.h"

namespace fw {

std::optional<FileRef> QtDialogs::ShowOpenFile(const QString& fileTypeName, const QString& startFolder) {
  const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), startFolder,
                                                    FileTypeRegistry::DialogFilter(fileTypeName));
  // Cancelling the dialog yields an empty path, so the caller gets nullopt rather than a FileRef
  // to nothing.
  if (path.isEmpty()) return std::nullopt;
  return FileRef(path);
}

std::unique_ptr<QMessageBox> MakeMessageBox(const QString& text, MessageKind kind, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowModality(Qt::ApplicationModal);
  box->setWindowTitle(QGuiApplication::applicationDisplayName());
  box->setIcon(kind == MessageKind::Information ? QMessageBox::Information : QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);  // a file name is never read as markup
  box->setText(text);
  box->setStandardButtons(QMessageBox::Ok);
  return box;
}

void QtDialogs::Message(const QString& text, MessageKind kind) {
  // exec runs a nested event loop, so timers and other posted events still reach the program
  // before this returns.
  MakeMessageBox(text, kind, QApplication::activeWindow())->exec();
}

}  // namespace fw
