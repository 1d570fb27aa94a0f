#pragma once
// Shows a menu bar's items in a Qt menu bar.
#include <functional>
#include <map>

#include "framework/qt/Menu.h"

class QAction;
class QMenuBar;

namespace fw {

// Adds the bar's menus to `into`; each item's action runs `run` with the item. Fills `actions`
// with each item's action by name (a menu title's action opens its menu).
void ShowMenus(const MenuBar& bar, QMenuBar& into, const std::function<void(const MenuItem&)>& run,
               std::map<QString, QAction*>& actions);

}  // namespace fw
