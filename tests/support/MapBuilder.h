#pragma once
// Builds synthetic Halo PC maps for tests, laid out as the tool expects:
//   header (2048 bytes) | pixel data held in the map | vertex data | tag index | names |
//   tag data | bitmap entry lists
// Everything addressed lies behind the vertex data, so an insertion there moves it all.
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct BitmapShape {
  uint16_t flags = 0x0100;  // in bitmaps.map by default
  int32_t pixelOffset = 0;
  int32_t pixelSize = 0;
};

struct TagShape {
  std::string class1 = "bitm";  // readable order; stored backwards
  std::string class2 = "\xff\xff\xff\xff";
  std::string class3 = "\xff\xff\xff\xff";
  uint32_t ident = 0;
  std::string name;
  std::vector<BitmapShape> bitmaps;
  std::optional<int32_t> countOverride;  // stored entry count, when not bitmaps.size()
};

struct BuiltMap {
  std::string bytes;
  int32_t indexOffset = 0;
  int32_t vertOffset = 0;
  int32_t mapMagic = 0;
  int32_t magic = 0;  // mapMagic - (indexOffset + 40)
  std::vector<int32_t> nameOffset;       // per tag
  std::vector<int32_t> dataOffset;       // per tag: file offset of the tag data
  std::vector<int32_t> entryListOffset;  // per tag: file offset of its first BitmapEntry
  int32_t EntryOffset(size_t tag, int32_t entry) const {
    return entryListOffset.at(tag) + 48 * entry;
  }
};

class MapBuilder {
 public:
  MapBuilder& MapMagic(int32_t v) { mapMagic_ = v; return *this; }
  MapBuilder& InMapPixels(int32_t bytes) { inMapPixels_ = bytes; return *this; }
  MapBuilder& VertexBytes(int32_t bytes) { vertexBytes_ = bytes; return *this; }
  MapBuilder& Add(TagShape tag) { tags_.push_back(std::move(tag)); return *this; }
  // A bitmap tag with `entries` entries, each of `size` bytes at successive bitmaps.map offsets.
  MapBuilder& AddBitmap(const std::string& name, int entries = 1, int32_t size = 64);
  // Overrides the stored TagCount.
  MapBuilder& TagCount(int32_t v) { tagCount_ = v; return *this; }
  BuiltMap Build() const;

  // Offset in the map of the in-map pixel region (right after the header).
  static constexpr int32_t kHeaderSize = 2048;

 private:
  int32_t mapMagic_ = 0x40440028;
  int32_t inMapPixels_ = 256;
  int32_t vertexBytes_ = 1024;
  std::optional<int32_t> tagCount_;
  std::vector<TagShape> tags_;
  int32_t nextShared_ = 0;
};

// Deterministic bytes for a bitmaps.map of the given size.
std::string PixelPattern(int64_t size, uint32_t salt = 1);

void PutInt32(std::string& bytes, int64_t at, int32_t value);
void PutInt16(std::string& bytes, int64_t at, int16_t value);
int32_t GetInt32(const std::string& bytes, int64_t at);
int16_t GetInt16(const std::string& bytes, int64_t at);

std::string ReadFile(const QString& path);
void WriteFile(const QString& path, const std::string& bytes);

// A temporary folder with a map (and, if asked, a bitmaps.map) written into it.
class MapFolder {
 public:
  MapFolder();
  QString Path(const QString& name) const { return dir_.filePath(name); }
  QString Write(const QString& name, const std::string& bytes) const;
  QString WriteMap(const BuiltMap& map, const QString& name = "level.map") const {
    return Write(name, map.bytes);
  }
  QString WriteShared(const std::string& bytes) const { return Write("bitmaps.map", bytes); }
  std::string Read(const QString& name) const { return ReadFile(Path(name)); }
  // Names of every entry in the folder, hidden ones included.
  QStringList Entries() const;

 private:
  QTemporaryDir dir_;
};

}  // namespace testsupport
