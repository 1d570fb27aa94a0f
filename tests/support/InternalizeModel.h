#pragma once
// What an internalization must leave in a map, built independently of the code under test:
// the pixel data inserted at v, the header's IndexOffset and the moved tag index's VertOffset
// raised by their size, and the moved entry pointing at v with the high byte of Flags cleared.
#include <cstdint>
#include <string>

#include "support/MapBuilder.h"

namespace testsupport {

inline void Insert(std::string& map, int32_t v, int32_t indexOffset, const std::string& pixels,
                   int32_t entry) {
  const auto s = static_cast<int32_t>(pixels.size());
  map.insert(static_cast<size_t>(v), pixels);
  PutInt32(map, 16, indexOffset + s);
  PutInt32(map, indexOffset + s + 20, v + s);
  PutInt32(map, entry + s + 24, v);
  map[static_cast<size_t>(entry + s + 15)] = 0;
}

inline std::string Inserted(std::string map, int32_t v, int32_t indexOffset,
                            const std::string& pixels, int32_t entry) {
  Insert(map, v, indexOffset, pixels, entry);
  return map;
}

}  // namespace testsupport
