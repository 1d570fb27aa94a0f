#pragma once
// The menu bar: the File menu, then the Edit menu. One object, built on first use and shared by
// the application object and the main window.
#include <memory>

#include "framework/qt/Menu.h"

class MenuBar1 : public fw::MenuBar {
 public:
  MenuBar1();
  virtual void Untitled0();  // the File menu
  virtual void Untitled1();  // the Edit menu
};

// The shared menu bar, built on the first call.
std::shared_ptr<MenuBar1> MenuBar1Instance();
// The shared instance as it stands, without building it: null before the first call of
// MenuBar1Instance and after the release.
std::shared_ptr<MenuBar1> MenuBar1Shared();
// Shutdown: lets go of the shared instance.
void ReleaseMenuBar1();
