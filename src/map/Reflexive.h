#pragma once
#include <cstdint>

// A block list inside tag data: a count and the file offset of the first block.
struct Reflexive {
  int32_t Count = 0;
  int32_t Offset = 0;
};
