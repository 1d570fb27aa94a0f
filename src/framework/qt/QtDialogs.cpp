/*
 * Shows the program's file and message dialogs through Qt, modal over whichever window is active.
 */
#include "framework/qt/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "framework/FileType.h"

namespace fw {

std::optional<FileRef> QtDialogs::OpenFile(const QString& fileTypeName) {
  const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), QString(),
                                                    FileTypeRegistry::DialogFilter(fileTypeName));
  // Qt returns an empty path when the user cancels.
  if (path.isEmpty()) return std::nullopt;
  return FileRef(path);
}

void QtDialogs::Message(const QString& text) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowModality(Qt::ApplicationModal);
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  // Blocks in a nested event loop until the user dismisses the box.
  box.exec();
}

}  // namespace fw
