// The shared menu bar: its menus and items as built, and what the Qt menus show of them.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <optional>

#include "WindowFixture.h"

using testsupport::WindowTest;

namespace {

// Checks the menu bar against one table at two levels: the framework's own items, which Flatten
// lays out as rows in the table's order, and the QActions the window shows for them. Further tests
// check that Window1's accessors reach the very items the bar holds, that application and window
// share one bar, and how long that bar lives. The last test works without the window fixture,
// since it starts by requiring that no bar exists.
struct Row {
  const char* menu;  // the title's name; empty for a title
  const char* name;
  const char* text;
  // "" and nullopt are different expectations: FileMenu has an empty shortcut, a separator has
  // none, and the comparison keeps the two apart.
  std::optional<const char*> shortcut;  // none: never set
};

// The order matters: a title is followed at once by its own items, as Flatten walks the bar, and
// rows are compared by position.
const Row kBar[] = {
    {"", "FileMenu", "&File", ""},
    {"FileMenu", "FileOpenFile", "&Open File", ""},
    {"FileMenu", "UntitledSeparator", "-", std::nullopt},
    {"FileMenu", "FileQuit", "&Quit", "Cmd+Q"},
    {"", "EditMenu", "&Edit", ""},
    {"EditMenu", "EditUndo", "&Undo", "Cmd+Z"},
    {"EditMenu", "UntitledMenu1", "-", std::nullopt},
    {"EditMenu", "EditCut", "Cu&t", "Cmd+X"},
    {"EditMenu", "EditCopy", "&Copy", "Cmd+C"},
    {"EditMenu", "EditPaste", "&Paste", "Cmd+V"},
    {"EditMenu", "EditClear", "&Delete", ""},
    {"EditMenu", "UntitledMenu0", "-", std::nullopt},
    {"EditMenu", "EditSelectAll", "Select &All", "Cmd+A"},
};

// The bar's items in order, each as it would appear in kBar.
std::vector<std::tuple<QString, QString, QString, std::optional<QString>, bool>> Flatten(
    const fw::MenuBar& bar) {
  std::vector<std::tuple<QString, QString, QString, std::optional<QString>, bool>> out;
  for (int m = 0; m < bar.Count(); ++m) {
    const fw::MenuItem& title = bar.Item(m);
    out.emplace_back("", title.Name(), title.Text(), title.KeyboardShortcut(), title.AutoEnable());
    for (int i = 0; i < title.Count(); ++i) {
      const fw::MenuItem& item = title.Item(i);
      // The walk goes two levels deep, so a submenu's items would be missing from the result; this
      // check reports them instead.
      EXPECT_EQ(item.Count(), 0) << "no submenus";
      out.emplace_back(title.Name(), item.Name(), item.Text(), item.KeyboardShortcut(),
                       item.AutoEnable());
    }
  }
  return out;
}

TEST_F(WindowTest, MenuBarHoldsFileThenEditWithTheirItemsInOrder) {
  const auto items = Flatten(*window->Menus());
  // Fatal, because the loop uses the same index for kBar: 2 titles with 3 and 8 items make 13
  // rows.
  ASSERT_EQ(items.size(), std::size(kBar));
  for (size_t i = 0; i < items.size(); ++i) {
    const Row& r = kBar[i];
    SCOPED_TRACE(r.name);
    const auto& [menu, name, text, shortcut, autoEnable] = items[i];
    EXPECT_EQ(menu, r.menu);
    EXPECT_EQ(name, r.name);
    EXPECT_EQ(text, r.text);
    // Comparing optionals rather than strings makes an absent shortcut differ from an empty one.
    EXPECT_EQ(shortcut, r.shortcut ? std::optional<QString>(*r.shortcut) : std::nullopt);
    EXPECT_TRUE(autoEnable);
  }
  EXPECT_TRUE(window->FileQuit().IsQuitItem());
  EXPECT_FALSE(window->FileOpenFile().IsQuitItem());
}

TEST_F(WindowTest, QtMenusShowTheItemsWithMnemonicsAndCommandKeys) {
  const QList<QAction*> titles = window->MenuBarWidget()->actions();
  ASSERT_EQ(titles.size(), 2);
  EXPECT_EQ(titles[0]->text(), "&File");
  EXPECT_EQ(titles[1]->text(), "&Edit");
  QStringList shown;
  for (QAction* title : titles) {
    for (QAction* a : title->menu()->actions()) {
      // One string per action, with a tab and the shortcut added if there is one: "&Quit\tCtrl+Q",
      // but plain "&Delete". PortableText keeps the result independent of platform and language.
      shown << (a->isSeparator() ? "-" : a->text() + (a->shortcut().isEmpty() ? "" : "\t" +
                                                      a->shortcut().toString(QKeySequence::PortableText)));
      EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    }
  }
  EXPECT_EQ(shown, QStringList({"&Open File", "-", "&Quit\tCtrl+Q", "&Undo\tCtrl+Z", "-", "Cu&t\tCtrl+X",
                                "&Copy\tCtrl+C", "&Paste\tCtrl+V", "&Delete", "-",
                                "Select &All\tCtrl+A"}));
  // On macOS, Qt uses this role to move the item into the application menu.
  EXPECT_EQ(window->MenuAction("FileQuit")->menuRole(), QAction::QuitRole);
  EXPECT_EQ(fw::ShortcutSequence("Cmd+Q"), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_TRUE(fw::ShortcutSequence("").isEmpty());
}

TEST_F(WindowTest, EachItemAccessorFindsTheItemOfItsOwnName) {
  using Accessor = fw::MenuItem& (Window1::*)();
  const std::pair<Accessor, const char*> accessors[] = {
      {&Window1::EditMenu, "EditMenu"},       {&Window1::EditSelectAll, "EditSelectAll"},
      {&Window1::UntitledMenu0, "UntitledMenu0"}, {&Window1::EditClear, "EditClear"},
      {&Window1::EditPaste, "EditPaste"},     {&Window1::EditCopy, "EditCopy"},
      {&Window1::EditCut, "EditCut"},         {&Window1::UntitledMenu1, "UntitledMenu1"},
      {&Window1::EditUndo, "EditUndo"},       {&Window1::FileMenu, "FileMenu"},
      {&Window1::UntitledSeparator, "UntitledSeparator"}, {&Window1::FileOpenFile, "FileOpenFile"},
  };
  for (const auto& [accessor, name] : accessors) {
    fw::MenuItem& item = ((*window).*accessor)();
    EXPECT_EQ(item.Name(), name);
    // Compares addresses: an equal copy would not do, since a change made through it would not
    // reach the bar.
    EXPECT_EQ(&item, window->Menus()->FindItem(name).get());
  }
  EXPECT_EQ(window->FileQuit().Name(), "FileQuit");
  EXPECT_EQ(window->UntitledMenu1().Text(), "-");
  EXPECT_EQ(window->EditClear().Text(), "&Delete");
  EXPECT_THROW(window->MenuItemNamed("FileSave"), std::logic_error);
}

TEST_F(WindowTest, OneMenuBarIsSharedByTheApplicationAndTheWindowAndBuiltOnce) {
  const std::shared_ptr<MenuBar1> first = MenuBar1Instance();
  const std::shared_ptr<MenuBar1> second = MenuBar1Instance();
  EXPECT_EQ(first, second);
  EXPECT_EQ(window->Menus(), first);
  ASSERT_NE(fw::CurrentApplication(), nullptr);
  EXPECT_EQ(fw::CurrentApplication()->Menus(), first);
  // The two Item calls below need both titles to be there.
  ASSERT_EQ(first->Count(), 2);
  EXPECT_EQ(first->Item(0).Count(), 3);
  EXPECT_EQ(first->Item(1).Count(), 8);
  EXPECT_EQ(window->MenuBarWidget()->actions().size(), 2);
  EXPECT_TRUE(window->HasMenuHandler("FileOpenFile"));
  for (const char* other : {"FileQuit", "EditUndo", "EditCut", "EditCopy", "EditPaste", "EditClear",
                            "EditSelectAll"}) {
    EXPECT_FALSE(window->HasMenuHandler(other)) << other;
  }
}

TEST(MenuBar1Life, IsEmptyUntilFirstUseAndAfterRelease) {
  ASSERT_EQ(MenuBar1Shared(), nullptr);
  // The returned shared_ptr dies with this statement, so the bar outlives it only through the
  // shared holder; a shared_ptr kept here would defeat the expiry check at the end.
  const std::weak_ptr<MenuBar1> built = MenuBar1Instance();
  EXPECT_EQ(MenuBar1Shared(), built.lock());
  ReleaseMenuBar1();
  EXPECT_EQ(MenuBar1Shared(), nullptr);
  EXPECT_TRUE(built.expired()) << "no holder is left";
}

}  // namespace
