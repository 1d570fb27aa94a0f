/*
 * Keeps the framework's state in one function-local static shared by the free functions.
 * InitFramework comes first, then RegisterApplication and RunEventLoop; ShutdownFramework returns
 * the loop's result and clears it.
 */
#include "framework/qt/Application.h"

#include <QAction>
#include <QApplication>

#include "framework/qt/ErrorReport.h"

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
}

void InitFramework(int& argc, char** argv) {
  Framework& s = State();
  s.loopRan = false;
  s.loopResult = 0;
  // Qt keeps referring to argc and argv, so both must outlive the QApplication.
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
  // Released before the QApplication, which Qt objects held by the application may still need.
  s.app.reset();
  s.ownApp.reset();
  // Taken before the reset below: a loop that returned 0 gives 0, a second shutdown 1.
  const int status = s.loopRan ? s.loopResult : 1;
  s.loopRan = false;
  s.loopResult = 0;
  return status;
}

}  // namespace fw
