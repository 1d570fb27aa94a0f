#include "app/Startup.h"

#include <QCoreApplication>

#include "app/App.h"
#include "app/MenuBar1.h"
#include "framework/qt/Controls.h"
#include "framework/qt/ErrorReport.h"
#include "framework/qt/Window.h"
#include "map/FileTypes1.h"
#include "window/Window1.h"

void StartUp() {
  fw::SetUpPlugins();
  FileTypes1::Initialize();
  {
    auto app = std::make_shared<App>();
    app->SetMenuBar(MenuBar1Instance());
    fw::RegisterApplication(std::move(app));
  }
  // The application object gets no menu handler: the only one belongs to the main window.
  Window1Instance();
}

void ShutDown() {
  fw::ReleaseWindowsByClass();
  fw::ReleaseOpenWindows();
  ReleaseMenuBar1();
  FileTypes1::Release();
}

int RunBrackenwolde(int& argc, char** argv, const std::function<int()>& eventLoop) {
  QCoreApplication::setApplicationName("Brackenwolde");  // the title of its message boxes
  fw::InitFramework(argc, argv);
  fw::Dispatch([&] {
    StartUp();
    fw::RunEventLoop(eventLoop);
  });
  ShutDown();
  return fw::ShutdownFramework();
}
