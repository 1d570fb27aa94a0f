/*
 * Holds the single framework state: the Qt application if made here, the registered application
 * object and the loop's result. The expected order is InitFramework, RegisterApplication,
 * RunEventLoop, ShutdownFramework.
 */
#include "framework/qt/Application.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <map>

#include "framework/qt/ErrorReport.h"
#include "framework/qt/MenuWidgets.h"

namespace fw {

namespace {

struct Framework {
  std::unique_ptr<QApplication> ownApp;  // null when the Qt application was made elsewhere
  std::shared_ptr<Application> app;
  bool loopRan = false;
  int loopResult = 0;
};

Framework& State() {
  static Framework state;
  return state;
}

}  // namespace

Application::Application() = default;
Application::~Application() = default;

void Application::SetMenuBar(std::shared_ptr<MenuBar> bar) {
  menuBar_ = std::move(bar);
#ifdef Q_OS_MACOS
  // A menu bar without a parent is the one shown while no window is active.
  globalBar_ = std::make_unique<QMenuBar>();
  std::map<QString, QAction*> actions;
  if (menuBar_) {
    ShowMenus(*menuBar_, *globalBar_, [](const MenuItem& item) {
      if (item.IsQuitItem()) Quit();
    }, actions);
  }
#endif
}

void InitFramework(int& argc, char** argv) {
  Framework& s = State();
  // Cleared so that an earlier run's result cannot become this run's exit status.
  s.loopRan = false;
  s.loopResult = 0;
  if (QApplication::instance() == nullptr) s.ownApp = std::make_unique<QApplication>(argc, argv);
}

void RegisterApplication(std::shared_ptr<Application> app) { State().app = std::move(app); }

Application* CurrentApplication() { return State().app.get(); }

int RunEventLoop(const std::function<int()>& instead) {
  Framework& s = State();
  s.loopRan = true;
  s.loopResult = instead ? instead() : QApplication::exec();
  return s.loopResult;
}

void Quit() { QCoreApplication::exit(0); }

int ShutdownFramework() {
  Framework& s = State();
  // The application object goes first: it can own a menu bar widget, and widgets must be destroyed
  // before the QApplication.
  s.app.reset();
  s.ownApp.reset();
  // Read before the fields below are reset for a later InitFramework.
  const int status = s.loopRan ? s.loopResult : 1;
  s.loopRan = false;
  s.loopResult = 0;
  return status;
}

}  // namespace fw
