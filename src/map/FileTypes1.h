#pragma once
// The program's two file types, "map" and "dds".
#include <memory>

#include "framework/FileType.h"

namespace FileTypes1 {

// Makes and registers both types, "map" first.
void Initialize();
// The "map" type; nothing before Initialize and after Release.
std::shared_ptr<fw::FileType> Map();
// Shutdown: releases "map", then "dds".
void Release();

}  // namespace FileTypes1
