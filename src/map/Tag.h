#pragma once
#include <cstdint>
#include <string>

// One entry of the tag index, as read. Strings hold the file's bytes, with no text encoding.
struct Tag {
  std::string Class1;
  std::string Class2;
  std::string Class3;
  int32_t ident = 0;  // the 32 bits as stored
  std::string Name;
  int32_t NameOffset = 0;  // file offset of the name
  int32_t Offset = 0;      // file offset of the tag data
};
