#pragma once
#include "framework/qt/Application.h"

// The application object. It handles no event of its own.
class App : public fw::Application {};
