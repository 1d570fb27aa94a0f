#pragma once
// Start-up and shutdown of the application.
#include <functional>

#include "framework/qt/Application.h"

// Sets up the plug-in controls, registers the file types, makes and registers the application
// object with the shared menu bar, and makes the main window.
void StartUp();
// Releases the window lists (and with them the main window), the shared menu bar and the
// file types, in that order.
void ShutDown();
// The whole run: the program's name, framework initialisation; start-up and the event loop,
// where an error that escapes goes to the standard report and ends them; shutdown in full; the
// framework's exit status. A test may hand in what runs in place of the event loop.
int RunBrackenwolde(int& argc, char** argv, const std::function<int()>& eventLoop = {});
