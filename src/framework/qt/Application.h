#pragma once
// The application object and the framework's life: initialisation, the event loop, quitting
// and shutdown.
#include <functional>
#include <memory>

#include "framework/qt/Menu.h"

namespace fw {

class Application {
 public:
  Application();
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void SetMenuBar(std::shared_ptr<MenuBar> bar);
  const std::shared_ptr<MenuBar>& Menus() const { return menuBar_; }

 private:
  std::shared_ptr<MenuBar> menuBar_;
};

// Makes the Qt application unless one exists already (then it is used as it is).
void InitFramework(int& argc, char** argv);
// Registers the application object; the framework holds it until it shuts down.
void RegisterApplication(std::shared_ptr<Application> app);
Application* CurrentApplication();
// Runs the event loop until the application quits; returns its exit code. A test may hand in
// what runs in place of Qt's loop.
int RunEventLoop(const std::function<int()>& instead = {});
// Ends the event loop.
void Quit();
// Releases the application object and the Qt application the framework made. Returns the exit
// status: the event loop's, or 1 when the loop never ran.
int ShutdownFramework();

}  // namespace fw
