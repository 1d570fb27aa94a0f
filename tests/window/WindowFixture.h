#pragma once
// A started application for GUI tests: the main window in its start state, dialogs answered
// from a script, shut down again after each test.
#include <gtest/gtest.h>

#include <QAction>
#include <QStringList>
#include <memory>

#include "app/MenuBar1.h"
#include "app/Startup.h"
#include "framework/Dialogs.h"
#include "framework/qt/Application.h"
#include "framework/qt/Controls.h"
#include "window/Window1.h"

namespace testsupport {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fw::SetDialogs(dialogs);
    StartUp();
    window = Window1Instance();
  }
  void TearDown() override {
    window.reset();
    ShutDown();
    fw::ShutdownFramework();
    fw::SetDialogs(previous_);
  }

  // Chooses the menu item through its Qt action, as the user does.
  void Choose(const QString& item) {
    QAction* action = window->MenuAction(item);
    ASSERT_NE(action, nullptr) << item.toStdString();
    action->trigger();
  }
  // "&Open File", answered with a file or (nothing) a cancel.
  void Open(std::optional<fw::FileRef> answer) {
    dialogs->AnswerOpen(std::move(answer));
    Choose("FileOpenFile");
  }
  void OpenPath(const QString& path) { Open(fw::FileRef(path)); }

  fw::ListBox& Tags() const { return window->Find<fw::ListBox>("LbTags"); }
  fw::ComboBox& Entries() const { return window->Find<fw::ComboBox>("CbRef"); }
  fw::RadioButton& Intern() const { return window->Find<fw::RadioButton>("RbIntern"); }
  fw::BevelButton& Inject() const { return window->Find<fw::BevelButton>("BtnInject"); }
  fw::StaticText& Location() const { return window->Find<fw::StaticText>("TxtLoc"); }
  fw::StaticText& SizeLabel() const { return window->Find<fw::StaticText>("TxtSize"); }

  template <class C>
  static QStringList Rows(const C& list) {
    QStringList rows;
    for (int i = 0; i < list.ListCount(); ++i) rows << list.List(i);
    return rows;
  }

  std::shared_ptr<fw::ScriptedDialogs> dialogs = std::make_shared<fw::ScriptedDialogs>();
  std::shared_ptr<Window1> window;

 private:
  std::shared_ptr<fw::Dialogs> previous_;
};

}  // namespace testsupport
