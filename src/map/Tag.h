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

// The key under which the model finds a tag: its first class code, ":" and its name ("bitm:"
// and the name for a bitmap tag).
inline std::string TagKey(const std::string& class1, const std::string& name) {
  std::string key;
  key.reserve(class1.size() + 1 + name.size());
  return key.append(class1).append(1, ':').append(name);
}
