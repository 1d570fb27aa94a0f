#pragma once
// The dialogs of the running application: Qt's open-file dialog and a modal message box.
#include <QMessageBox>
#include <memory>

#include "framework/Dialogs.h"

namespace fw {

class QtDialogs : public Dialogs {
 public:
  // A modal message box over the active window.
  void Message(const QString& text, MessageKind kind = MessageKind::Warning) override;

 protected:
  // Offers files of the registered type (its extensions as the filter).
  std::optional<FileRef> ShowOpenFile(const QString& fileTypeName, const QString& startFolder) override;
};

// The box Message shows, not yet shown: titled with the application's name, with the kind's
// icon, the text and an OK button.
std::unique_ptr<QMessageBox> MakeMessageBox(const QString& text, MessageKind kind, QWidget* parent);

}  // namespace fw
