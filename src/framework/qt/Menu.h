#pragma once
// Menus as data: a menu bar is an item whose children are the menu titles, and each title's
// children are its items. A window shows the bar it is given in its own Qt menu bar and runs the
// handlers linked to items by name; the quit item ends the application.
#include <QKeySequence>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace fw {

class MenuItem {
 public:
  MenuItem() = default;
  virtual ~MenuItem() = default;
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  const QString& Name() const { return name_; }
  void SetName(const QString& name) { name_ = name; }
  // The text as shown, with an '&' before the mnemonic letter; "-" makes a separator.
  const QString& Text() const { return text_; }
  void SetText(const QString& text) { text_ = text; }
  // The shortcut as text, such as "Cmd+Q"; none until set (an empty text is set, and empty).
  const std::optional<QString>& KeyboardShortcut() const { return shortcut_; }
  void SetKeyboardShortcut(const QString& shortcut) { shortcut_ = shortcut; }
  // An item with automatic enabling is enabled whenever its menu opens; one without is enabled
  // only while a handler is linked to it.
  bool AutoEnable() const { return autoEnable_; }
  void SetAutoEnable(bool on) { autoEnable_ = on; }
  bool IsSeparator() const { return text_ == "-"; }
  virtual bool IsQuitItem() const { return false; }

  // Appends an item at the end of this item's children.
  void Append(std::shared_ptr<MenuItem> item);
  int Count() const { return static_cast<int>(children_.size()); }
  // The child at a position; throws std::out_of_range outside the children.
  MenuItem& Item(int index) const;
  // The child of that name, or null.
  std::shared_ptr<MenuItem> Child(const QString& name) const;
  // The item of that name among the children and their children, at any depth, or null.
  std::shared_ptr<MenuItem> FindItem(const QString& name) const;

 private:
  QString name_;
  QString text_;
  std::optional<QString> shortcut_;
  bool autoEnable_ = false;
  std::vector<std::shared_ptr<MenuItem>> children_;
};

// The item that quits the application.
class QuitMenuItem : public MenuItem {
 public:
  bool IsQuitItem() const override { return true; }
};

class MenuBar : public MenuItem {};

// The key sequence of a shortcut text: "Cmd+" is the platform's command key (Ctrl on Linux and
// Windows, Command on macOS). An empty text gives no shortcut.
QKeySequence ShortcutSequence(const QString& shortcutText);

}  // namespace fw
