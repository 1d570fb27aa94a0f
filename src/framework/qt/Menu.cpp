/*
 * Builds a tree of menu items and turns it into live Qt menus. ShowMenus makes one menu per title
 * and AddItems fills it, calling itself for items that have children. Both record actions in one
 * map by name, so among equal names the last one shown stays.
 */
#include "framework/qt/Menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <stdexcept>

#include "framework/qt/MenuWidgets.h"

namespace fw {

void MenuItem::Append(std::shared_ptr<MenuItem> item) {
  if (!item) throw std::logic_error("appending no menu item");
  children_.push_back(std::move(item));
}

MenuItem& MenuItem::Item(int index) const {
  if (index < 0 || index >= Count()) {
    throw std::out_of_range(
        QString("menu item %1 has no child %2").arg(name_).arg(index).toStdString());
  }
  return *children_[static_cast<size_t>(index)];
}

std::shared_ptr<MenuItem> MenuItem::Child(const QString& name) const {
  for (const auto& child : children_) {
    if (child->Name() == name) return child;
  }
  return nullptr;
}

// Searches depth first: a match nested under an earlier child wins over a later direct child of
// that name.
std::shared_ptr<MenuItem> MenuItem::FindItem(const QString& name) const {
  for (const auto& child : children_) {
    if (child->Name() == name) return child;
    if (auto found = child->FindItem(name)) return found;
  }
  return nullptr;
}

QKeySequence ShortcutSequence(const QString& shortcutText) {
  if (shortcutText.isEmpty()) return {};
  QString text = shortcutText;
  // "Cmd+Q" becomes "Ctrl+Q", which Qt's portable format maps to the Command key on macOS.
  text.replace("Cmd+", "Ctrl+", Qt::CaseInsensitive);
  return QKeySequence::fromString(text, QKeySequence::PortableText);
}

namespace {

void AddItems(const MenuItem& parent, QMenu& menu, const std::function<void(const MenuItem&)>& run,
              std::map<QString, QAction*>& actions) {
  for (int i = 0; i < parent.Count(); ++i) {
    const MenuItem& item = parent.Item(i);
    QAction* action = nullptr;
    if (item.IsSeparator()) {
      action = menu.addSeparator();
    } else if (item.Count() > 0) {
      QMenu* sub = menu.addMenu(item.Text());
      AddItems(item, *sub, run, actions);
      action = sub->menuAction();
    } else {
      action = menu.addAction(item.Text());
      action->setShortcut(ShortcutSequence(item.KeyboardShortcut().value_or(QString())));
      // NoRole keeps Qt on macOS from moving an item to the application menu because of its text.
      action->setMenuRole(item.IsQuitItem() ? QAction::QuitRole : QAction::NoRole);
      // The lambda holds a reference to the item, so the item tree must outlive the actions; `run`
      // is copied.
      QObject::connect(action, &QAction::triggered, action, [&item, run] { run(item); });
    }
    action->setObjectName(item.Name());
    actions[item.Name()] = action;
  }
}

}  // namespace

void ShowMenus(const MenuBar& bar, QMenuBar& into, const std::function<void(const MenuItem&)>& run,
               std::map<QString, QAction*>& actions) {
  for (int i = 0; i < bar.Count(); ++i) {
    const MenuItem& title = bar.Item(i);
    QMenu* menu = into.addMenu(title.Text());
    menu->setObjectName(title.Name());
    AddItems(title, *menu, run, actions);
    menu->menuAction()->setObjectName(title.Name());
    actions[title.Name()] = menu->menuAction();
  }
}

}  // namespace fw
