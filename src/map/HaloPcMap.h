#pragma once
// The opened map: its header values, address translation, and its bitmap tags.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/FileRef.h"
#include "map/Tag.h"

class HaloPcMap {
 public:
  using TagTable = std::unordered_map<std::string, int32_t>;

  virtual ~HaloPcMap() = default;

  // Asks for a map with the open-file dialog ("map" type) and reads it. A cancel leaves the
  // model empty with no file. A read error passes to the caller.
  virtual void LoadMap();
  // The argument with its characters (bytes) in reverse order.
  virtual std::string Reverse(const std::string& s);
  // Reads the file in f again, without a dialog.
  virtual void Reload();

  // The tag stored under key ("bitm:" and a name), or null when there is none or its position
  // lies outside TagCache.
  const Tag* FindTag(const std::string& key) const;

  int32_t Magic = 0;
  int32_t TagCount = 0;
  std::vector<Tag> TagCache;
  std::shared_ptr<TagTable> TagByName;  // none until a read has completed
  std::optional<fw::FileRef> f;
  int32_t MapMagic = 0;
  std::vector<std::string> SortedPaths;
  int32_t IndexOffset = 0;
  int32_t TagOffset = 0;
  // The file as the last completed read found it, taken from the stream it read through; none
  // before a read has completed or while one is under way.
  std::optional<fw::BinaryStream::FileStamp> Stamp;

 private:
  // The read that LoadMap and Reload share; reload empties TagCache and SortedPaths once the
  // file is open.
  void Read(bool reload);
};
