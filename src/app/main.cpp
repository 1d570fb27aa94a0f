/*
 * Installs the Qt dialogs before the run starts, then returns its exit status.
 */
#include <memory>

#include "app/Startup.h"
#include "framework/qt/QtDialogs.h"

int main(int argc, char** argv) {
  fw::SetDialogs(std::make_shared<fw::QtDialogs>());
  return RunBrackenwolde(argc, argv);
}
