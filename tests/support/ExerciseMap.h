#pragma once
// Reads a map file the way the program does: the model with Reload, then, for every row the
// tag list would show, the tag's bitmap entry list and each entry's fields. Errors of the file
// services (fw::IOError) are expected outcomes for a damaged file and are caught; anything else
// escapes. Header-only: its users link the map library.
#include <QString>
#include <algorithm>
#include <string>

#include "framework/Errors.h"
#include "framework/FileRef.h"
#include "framework/Int32.h"
#include "map/BitmapEntry.h"
#include "map/HaloPcMap.h"

namespace testsupport {

struct Exercised {
  bool loaded = false;       // Reload completed
  std::string loadError;     // its error otherwise
  int rows = 0;              // tag list rows
  int listErrors = 0;        // rows whose entry list could not be read
  long long entries = 0;     // entries read
  std::string broken;        // a model or read that breaks a promise; empty when all held
};

// What a completed read promises about the model; empty when it holds.
inline std::string CheckModel(const HaloPcMap& map) {
  if (!map.TagByName) return "no TagByName after a completed read";
  if (map.TagOffset != fw::Add32(map.IndexOffset, 40)) return "TagOffset is not IndexOffset + 40";
  if (map.Magic != fw::Sub32(map.MapMagic, map.TagOffset)) return "Magic is not MapMagic - TagOffset";
  if (map.SortedPaths.size() != map.TagCache.size()) return "one name per kept tag";
  if (!std::is_sorted(map.SortedPaths.begin(), map.SortedPaths.end())) return "names not sorted";
  for (const Tag& tag : map.TagCache) {
    if (tag.Class1 != "bitm") return "a kept tag that is not a bitmap";
  }
  for (const auto& [key, position] : *map.TagByName) {
    if (position < 0 || static_cast<size_t>(position) >= map.TagCache.size()) {
      return "TagByName holds a position outside TagCache";
    }
    const Tag& tag = map.TagCache[static_cast<size_t>(position)];
    if (TagKey(tag.Class1, tag.Name) != key) return "TagByName leads to a tag with another key";
  }
  for (const std::string& name : map.SortedPaths) {
    if (map.FindTag(TagKey("bitm", name)) == nullptr) return "a listed name that is not found";
  }
  return {};
}

inline Exercised ExerciseMap(const QString& path) {
  Exercised out;
  HaloPcMap map;
  map.f = fw::FileRef(path);
  try {
    map.Reload();
  } catch (const fw::IOError& e) {
    out.loadError = e.what();
    if (map.TagByName) out.broken = "a failed read replaced TagByName";
    return out;
  }
  out.loaded = true;
  out.broken = CheckModel(map);
  if (!out.broken.empty()) return out;

  const auto s = map.f->OpenAsBinaryFile(false);
  s->LittleEndian = true;
  for (size_t row = 0; row < map.SortedPaths.size(); ++row) {
    // Equal names lead to the same tag: choosing either row reads the same list.
    if (row > 0 && map.SortedPaths[row] == map.SortedPaths[row - 1]) continue;
    ++out.rows;
    const Tag* tag = map.FindTag(TagKey("bitm", map.SortedPaths[row]));
    Reflexive list;
    try {
      BitmapEntries::ReadList(*s, *tag, map.Magic, list);
    } catch (const fw::IOError&) {
      ++out.listErrors;
      continue;
    }
    const int32_t count = BitmapEntries::CountInFile(list, s->Length());
    for (int32_t k = 0; k < count; ++k) {
      try {
        BitmapEntries::Read(*s, list, k);
      } catch (const fw::IOError& e) {
        out.broken = std::string("an entry counted as inside the file could not be read: ") + e.what();
        return out;
      }
      ++out.entries;
    }
  }
  s->Close();
  return out;
}

}  // namespace testsupport
