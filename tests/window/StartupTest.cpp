// The whole run: start-up, the event loop, quitting, an error that cuts start-up short, and
// shutdown in full.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QTimer>

#include "app/MenuBar1.h"
#include "app/Startup.h"
#include "framework/Dialogs.h"
#include "framework/FileType.h"
#include "framework/qt/Application.h"
#include "framework/qt/Controls.h"
#include "framework/qt/QtDialogs.h"
#include "framework/qt/Window.h"
#include "window/Window1.h"

using ::testing::HasSubstr;

namespace {

// Runs the whole program through RunBrackenwolde and checks what exists while it runs and what
// remains afterwards. A function given to Run takes the event loop's place, so its body sees the
// state after start-up, while code after Run sees the state after shutdown, which
// ExpectAllReleased checks. Scripted dialogs are put in place before each test, so that messages
// can be read from a list, and the previous dialogs are put back at the end.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = fw::SetDialogs(dialogs); }
  void TearDown() override { fw::SetDialogs(previous_); }

  // An empty function leaves the program to run Qt's own event loop, as the quit test does.
  int Run(const std::function<int()>& loop) {
    int argc = 1;
    char name[] = "brackenwolde";
    char* argv[] = {name, nullptr};
    return RunBrackenwolde(argc, argv, loop);
  }
  // What shutdown has released.
  void ExpectAllReleased() {
    EXPECT_TRUE(fw::OpenWindows().empty());
    EXPECT_EQ(fw::WindowsByClassCount(), 0);
    EXPECT_EQ(MenuBar1Shared(), nullptr);
    EXPECT_EQ(fw::FileTypeRegistry::Find("map"), nullptr);
    EXPECT_EQ(fw::FileTypeRegistry::Find("dds"), nullptr);
    EXPECT_EQ(fw::CurrentApplication(), nullptr);
  }

  std::shared_ptr<fw::ScriptedDialogs> dialogs = std::make_shared<fw::ScriptedDialogs>();

 private:
  std::shared_ptr<fw::Dialogs> previous_;
};

TEST_F(StartupTest, TheLoopStartsWithOneMainWindowAndShutdownReleasesInOrder) {
  // Declared outside the loop function because the destroyed handler fills it during shutdown,
  // after that function has returned.
  QStringList atWindowGone;
  const int status = Run([&] {
    EXPECT_EQ(fw::OpenWindows().size(), 1u);
    const auto window = std::dynamic_pointer_cast<Window1>(fw::FindWindow("Window1"));
    EXPECT_NE(window, nullptr);
    // An ASSERT cannot stand here: it returns without a value, and this lambda returns an int.
    if (!window) return 0;
    EXPECT_EQ(fw::OpenWindows().front(), window);
    EXPECT_EQ(Window1Instance(), window) << "no second window";
    EXPECT_EQ(window->LoadedMap, nullptr);
    EXPECT_FALSE(window->Find<fw::ListBox>("LbTags").Enabled());
    EXPECT_TRUE(window->Widget()->isVisible());
    EXPECT_NE(fw::FileTypeRegistry::Find("map"), nullptr);
    EXPECT_NE(fw::FileTypeRegistry::Find("dds"), nullptr);
    EXPECT_NE(fw::CurrentApplication(), nullptr);
    if (fw::CurrentApplication()) {
      EXPECT_EQ(fw::CurrentApplication()->Menus(), window->Menus());
    }
    EXPECT_EQ(window->Menus(), MenuBar1Shared());
    // The window's widgets go when the window does; note what still stands at that moment.
    QObject::connect(window->Widget(), &QObject::destroyed, [&] {
      if (MenuBar1Shared()) atWindowGone << "menu bar";
      if (fw::FileTypeRegistry::Find("map")) atWindowGone << "map";
      if (fw::FileTypeRegistry::Find("dds")) atWindowGone << "dds";
    });
    return 0;
  });
  EXPECT_EQ(status, 0);
  // All three names must be noted: one released before the window would be missing from the list.
  EXPECT_EQ(atWindowGone, QStringList({"menu bar", "map", "dds"}))
      << "the window lists go before the menu bar and the file types";
  ExpectAllReleased();
  EXPECT_EQ(dialogs->messages, QStringList());
}

TEST_F(StartupTest, TheRunningProgramsMessageBoxesBearItsName) {
  // A different name is set first, so the title checked below proves that the run sets its own.
  QCoreApplication::setApplicationName("test_window");
  QString title;
  Run([&] {
    title = fw::MakeMessageBox("some text", fw::MessageKind::Warning, nullptr)->windowTitle();
    return 0;
  });
  EXPECT_EQ(title, "Brackenwolde");
}

TEST_F(StartupTest, QuitEndsTheEventLoop) {
  QTimer guard;  // ends a loop that the quit item failed to end, so the test fails, not hangs
  guard.setSingleShot(true);
  // Status 2 differs from the 0 expected of a proper quit, so a loop ended by the guard fails the
  // check on Run.
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  guard.start(20000);
  // Queued before the loop exists, this fires once the loop turns, and by then the window has been
  // built.
  QTimer::singleShot(0, [] {
    const auto window = std::dynamic_pointer_cast<Window1>(fw::FindWindow("Window1"));
    ASSERT_NE(window, nullptr);
    window->MenuAction("FileQuit")->trigger();
  });
  EXPECT_EQ(Run({}), 0);
  ExpectAllReleased();
}

TEST_F(StartupTest, AnErrorWhileTheWindowIsBuiltIsReportedAndShutdownStillRuns) {
  const auto failing = [](fw::Window&) -> std::unique_ptr<fw::Control> {
    throw std::runtime_error("no labels today");
  };
  // Register hands back the factory it replaces. It is put back right after the run, before any
  // check, so that later tests build real labels.
  const fw::ControlKinds::Factory labels = fw::ControlKinds::Register("StaticText", failing);
  bool looped = false;
  const int status = Run([&] {
    looped = true;
    return 0;
  });
  fw::ControlKinds::Register("StaticText", labels);

  EXPECT_FALSE(looped) << "no event loop runs";
  EXPECT_EQ(dialogs->messages, QStringList({"no labels today"}));
  EXPECT_EQ(status, 1) << "the framework's status for a start-up that failed";
  ExpectAllReleased();
}

// A map that notes, when it is released, whether the entry list is still there.
struct WatchedMap : HaloPcMap {
  // Weak, so that watching the list does not keep it alive.
  std::weak_ptr<Reflexive> list;
  // Must be set before the map is released, since the destructor writes through it, and the bool
  // must outlive the map.
  bool* listAliveAtRelease = nullptr;
  ~WatchedMap() override { *listAliveAtRelease = !list.expired(); }
};

TEST_F(StartupTest, ClosingTheWindowTakesItOffTheListsAndReleasesItsMapThenItsList) {
  std::weak_ptr<Window1> closed;
  std::weak_ptr<HaloPcMap> map;
  std::weak_ptr<Reflexive> list;
  // Starts false, so the later check passes only if the destructor ran while the list still
  // existed.
  bool listAliveAtRelease = false;
  Run([&] {
    auto window = Window1Instance();
    auto watched = std::make_shared<WatchedMap>();
    watched->list = window->CurrentReflexive;
    watched->listAliveAtRelease = &listAliveAtRelease;
    window->LoadedMap = std::move(watched);
    closed = window;
    map = window->LoadedMap;
    list = window->CurrentReflexive;
    // This local pointer would keep the window alive past Close, so it is dropped and the window
    // is reached through the weak one.
    window.reset();
    closed.lock()->Close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(closed.expired());
    EXPECT_TRUE(map.expired());
    EXPECT_TRUE(list.expired());
    EXPECT_TRUE(listAliveAtRelease) << "the map goes first, then the entry list";
    EXPECT_TRUE(fw::OpenWindows().empty());
    EXPECT_EQ(fw::FindWindow("Window1"), nullptr);
    return 0;
  });
  ExpectAllReleased();
}

}  // namespace
