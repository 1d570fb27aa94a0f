/*
 * Builds the application's menu bar and holds the one shared instance. The constructor fills the
 * bar through two methods, which pass each item to a common helper that sets it up and attaches
 * it. Items find their menu by name, so a menu's title must be added before its items. The three
 * free functions work on one static pointer: one fills it when empty, one only reads it, one
 * clears it.
 */
#include "app/MenuBar1.h"

#include <optional>
#include <stdexcept>

namespace {

std::shared_ptr<MenuBar1>& Shared() {
  static std::shared_ptr<MenuBar1> bar;
  return bar;
}

// Names, enables, labels and appends one item: a menu title to the bar, any other item to the
// menu titled `menu`, looked up by name. Separators get no shortcut.
void Add(fw::MenuBar& bar, const QString& menu, std::shared_ptr<fw::MenuItem> item,
         const QString& name, const QString& text, std::optional<QString> shortcut) {
  item->SetName(name);
  item->SetAutoEnable(true);
  item->SetText(text);
  // An empty shortcut is still set, as an empty string; only nullopt skips the call.
  if (shortcut) item->SetKeyboardShortcut(*shortcut);
  if (menu.isEmpty()) {
    bar.Append(std::move(item));
    return;
  }
  const std::shared_ptr<fw::MenuItem> parent = bar.Child(menu);
  // Reached when an item is added before its menu's title or the name is misspelt.
  if (!parent) throw std::logic_error(("the menu bar has no menu " + menu).toStdString());
  parent->Append(std::move(item));
}

std::shared_ptr<fw::MenuItem> NewItem() { return std::make_shared<fw::MenuItem>(); }

constexpr std::nullopt_t kNoShortcut = std::nullopt;

}  // namespace

// Virtual calls made in a constructor run this class's own versions, even if a derived class
// overrides them. Their order puts File before Edit.
MenuBar1::MenuBar1() {
  Untitled0();
  Untitled1();
}

void MenuBar1::Untitled0() {
  Add(*this, "", NewItem(), "FileMenu", "&File", "");
  Add(*this, "FileMenu", NewItem(), "FileOpenFile", "&Open File", "");
  Add(*this, "FileMenu", NewItem(), "UntitledSeparator", "-", kNoShortcut);
  Add(*this, "FileMenu", std::make_shared<fw::QuitMenuItem>(), "FileQuit", "&Quit", "Cmd+Q");
}

void MenuBar1::Untitled1() {
  Add(*this, "", NewItem(), "EditMenu", "&Edit", "");
  Add(*this, "EditMenu", NewItem(), "EditUndo", "&Undo", "Cmd+Z");
  Add(*this, "EditMenu", NewItem(), "UntitledMenu1", "-", kNoShortcut);
  Add(*this, "EditMenu", NewItem(), "EditCut", "Cu&t", "Cmd+X");
  Add(*this, "EditMenu", NewItem(), "EditCopy", "&Copy", "Cmd+C");
  Add(*this, "EditMenu", NewItem(), "EditPaste", "&Paste", "Cmd+V");
  Add(*this, "EditMenu", NewItem(), "EditClear", "&Delete", "");
  Add(*this, "EditMenu", NewItem(), "UntitledMenu0", "-", kNoShortcut);
  Add(*this, "EditMenu", NewItem(), "EditSelectAll", "Select &All", "Cmd+A");
}

std::shared_ptr<MenuBar1> MenuBar1Instance() {
  std::shared_ptr<MenuBar1>& shared = Shared();
  if (!shared) shared = std::make_shared<MenuBar1>();  // stored only once fully built
  return shared;
}

std::shared_ptr<MenuBar1> MenuBar1Shared() { return Shared(); }

// Drops only this reference: the bar lives on while others hold it, and a later MenuBar1Instance
// call would build a new one.
void ReleaseMenuBar1() { Shared().reset(); }
