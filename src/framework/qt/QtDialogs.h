#pragma once
// The dialogs of the running application: Qt's open-file dialog and a modal message box.
#include "framework/Dialogs.h"

namespace fw {

class QtDialogs : public Dialogs {
 public:
  // Offers files of the registered type (its extensions as the filter).
  std::optional<FileRef> OpenFile(const QString& fileTypeName) override;
  // A modal message box over the active window.
  void Message(const QString& text) override;
};

}  // namespace fw
