#pragma once
// The open-file dialog and the modal message box, behind one interface: the application
// installs the Qt implementation, tests a scripted one.
#include <QHash>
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
  // Modal; offers files of the registered type of that name. Starts in the folder of the file
  // of that type chosen last, or, before one was, in fallbackFolder (empty: the platform's
  // choice). Nothing when cancelled.
  std::optional<FileRef> OpenFile(const QString& fileTypeName, const QString& fallbackFolder = QString());
  // The folder the next OpenFile of that type starts in.
  QString StartFolder(const QString& fileTypeName, const QString& fallbackFolder = QString()) const;
  // Modal message box with one text; returns when dismissed.
  virtual void Message(const QString& text, MessageKind kind = MessageKind::Warning) = 0;

 protected:
  // Shows the dialog in startFolder (empty: the platform's choice).
  virtual std::optional<FileRef> ShowOpenFile(const QString& fileTypeName, const QString& startFolder) = 0;

 private:
  QHash<QString, QString> lastFolders_;  // file-type name -> folder of the file chosen last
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
  void Message(const QString& text, MessageKind kind = MessageKind::Warning) override;

  QStringList openFilters;        // the file-type names the open dialogs were given
  QStringList openFolders;        // the folder each of them started in, alongside
  QStringList messages;           // the texts shown, in order
  QList<MessageKind> messageKinds;  // the kind of each, alongside
  // Runs inside OpenFile before it answers, to look at the state while the dialog is up.
  std::function<void()> whileOpen;

 protected:
  std::optional<FileRef> ShowOpenFile(const QString& fileTypeName, const QString& startFolder) override;

 private:
  std::deque<std::optional<FileRef>> answers_;
};

}  // namespace fw
