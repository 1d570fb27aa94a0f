#pragma once
// The open-file dialog and the modal message box, behind one interface: the application
// installs the Qt implementation, tests a scripted one.
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "framework/FileRef.h"

namespace fw {

// The icon a message box shows: a refusal or an error warns; a success informs.
enum class MessageKind { Warning, Information };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Modal; offers files of the registered type of that name. Nothing when cancelled.
  virtual std::optional<FileRef> OpenFile(const QString& fileTypeName) = 0;
  // Modal message box with one text; returns when dismissed.
  virtual void Message(const QString& text, MessageKind kind = MessageKind::Warning) = 0;
};

// The dialogs in use; there is always one (a scripted one that cancels, until one is set).
Dialogs& CurrentDialogs();
// Installs dialogs and returns the ones they replace.
std::shared_ptr<Dialogs> SetDialogs(std::shared_ptr<Dialogs> dialogs);

// Answers from a queue and records what was asked and shown.
class ScriptedDialogs : public Dialogs {
 public:
  // Queue the answer to the next open-file dialog: a file, or nothing for a cancel.
  void AnswerOpen(std::optional<FileRef> answer) { answers_.push_back(std::move(answer)); }
  std::optional<FileRef> OpenFile(const QString& fileTypeName) override;
  void Message(const QString& text, MessageKind kind = MessageKind::Warning) override;

  QStringList openFilters;  // the file-type names the open dialogs were given
  QStringList messages;     // the texts shown, in order
  QList<MessageKind> messageKinds;  // the kind of each, alongside
  // Runs inside OpenFile before it answers, to look at the state while the dialog is up.
  std::function<void()> whileOpen;

 private:
  std::deque<std::optional<FileRef>> answers_;
};

}  // namespace fw
