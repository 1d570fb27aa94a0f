/*
 * Wraps a subclass's open-file dialog with a folder memory per file type, and keeps the installed
 * Dialogs object in a function-local static. OpenFile looks up the start folder, calls the virtual
 * ShowOpenFile and records the parent folder of the result. The scripted subclass logs each
 * request, then takes one answer from its queue.
 */
#include "framework/Dialogs.h"

namespace fw {

namespace {
std::shared_ptr<Dialogs>& Installed() {
  static std::shared_ptr<Dialogs> dialogs = std::make_shared<ScriptedDialogs>();
  return dialogs;
}
}  // namespace

std::optional<FileRef> Dialogs::OpenFile(const QString& fileTypeName, const QString& fallbackFolder) {
  std::optional<FileRef> chosen = ShowOpenFile(fileTypeName, StartFolder(fileTypeName, fallbackFolder));
  if (chosen) lastFolders_.insert(fileTypeName, chosen->Parent().Path());
  return chosen;
}

QString Dialogs::StartFolder(const QString& fileTypeName, const QString& fallbackFolder) const {
  return lastFolders_.value(fileTypeName, fallbackFolder);
}

Dialogs& CurrentDialogs() { return *Installed(); }

std::shared_ptr<Dialogs> SetDialogs(std::shared_ptr<Dialogs> dialogs) {
  // Null is replaced here, so the dereference in CurrentDialogs always has an object.
  if (!dialogs) dialogs = std::make_shared<ScriptedDialogs>();
  return std::exchange(Installed(), std::move(dialogs));
}

std::optional<FileRef> ScriptedDialogs::ShowOpenFile(const QString& fileTypeName, const QString& startFolder) {
  openFilters << fileTypeName;
  openFolders << startFolder;
  // Runs before the queue is checked, so the callback can still queue the answer to this dialog.
  if (whileOpen) whileOpen();
  if (answers_.empty()) return std::nullopt;
  // Built in place from the queued path (moving the optional trips a false warning in g++).
  const bool cancel = !answers_.front().has_value();
  const QString path = cancel ? QString() : answers_.front()->Path();
  answers_.pop_front();
  if (cancel) return std::nullopt;
  return FileRef(path);
}

void ScriptedDialogs::Message(const QString& text, MessageKind kind) {
  messages << text;
  messageKinds << kind;
}

}  // namespace fw
