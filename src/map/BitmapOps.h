#pragma once
// The file work of the window's bitmap operations, free of widgets: reading a tag's entry list
// and one entry, copying an entry's pixel data from bitmaps.map into the map, and writing a DDS
// image's body over pixel data. Each operation opens the files it needs and closes them before
// it returns.
//
// The two that write check everything that could damage a file before they write a byte: that
// no other program is changing the files (an exclusive flock on each file they write, held from
// the first read to the last write), that the map is still the file the model and the window
// read, and that what they write fits. They return a value: done, or refused with a text for
// the user that ends by saying that nothing was changed or written; a file that cannot be
// opened, read or committed is a refusal too.
#include <cstdint>
#include <optional>
#include <string>

#include "framework/FileRef.h"
#include "map/BitmapEntry.h"
#include "map/Reflexive.h"
#include "map/Tag.h"

namespace BitmapOps {

// The exact text when the map's folder has no bitmaps.map.
extern const char* const kNoSharedPixelFile;

// Reads the tag's entry list into `list`: first the count at the tag data + 96, then the
// address at + 100, translated with magic. A read that fails throws and leaves what was read
// before it in `list`. Returns how many entries the file holds from the list's offset on: the
// count, bounded by the whole entries between there and the end of the file.
int32_t ReadEntryList(const fw::FileRef& map, const Tag& tag, int32_t magic, Reflexive& list);

// One entry's fields as far as they could be read, in the order they are read: PixelOffset,
// PixelSize, then Flags.
struct EntryRead {
  BitmapEntry entry;
  int fields = 0;     // how many of the three were read
  std::string error;  // why the rest could not be; empty when all three were read
};
EntryRead ReadEntry(const fw::FileRef& map, const Reflexive& list, int32_t index);

// The map as the model read it and the chosen entry as the window read it. The operations
// refuse when the file differs from them.
struct ChosenEntry {
  fw::FileRef map;
  int32_t indexOffset = 0;  // the model's IndexOffset
  int32_t entryOffset = 0;  // file offset of the BitmapEntry (before an insertion)
  BitmapEntry entry;        // its Flags, PixelOffset (where its pixel data lie) and PixelSize
  std::optional<fw::BinaryStream::FileStamp> stamp;  // the model's; none matches no file
};

struct InternalizeResult {
  std::string refusal;     // not done, nothing changed: the text for the user
  int32_t insertion = 0;   // done: where the pixel data now lie (never 0)
  std::string afterCommit; // done, but a step after the map was replaced failed: its text
  bool Refused() const { return !refusal.empty(); }
};

// Inserts the pixel data in front of the map's vertex data (everything from there on moves by
// size), raises the header's IndexOffset and the tag index's VertOffset by size, and points the
// moved entry at the inserted data (PixelOffset, and 0 in the high byte of Flags). All of it is
// staged and committed as one new file. The insertion offset is the old VertOffset, which lies
// behind the header.
InternalizeResult Internalize(const ChosenEntry& chosen);

struct InjectRequest {
  fw::FileRef dds;
  bool internal = false;  // the pixel data lie in the map; else in bitmaps.map beside it
  ChosenEntry chosen;     // its PixelSize is the most bytes written
};

struct InjectResult {
  std::string refusal;  // not done, nothing written: the text for the user
  std::string failure;  // a write that failed part-way: its text, which says so
  // After writing into the map: its stamp with the new bytes, taken before the lock went.
  std::optional<fw::BinaryStream::FileStamp> mapStamp;
  bool Refused() const { return !refusal.empty(); }
};

// Writes every byte of the DDS file after its first 128 over the pixel data, in place. The map
// is checked (and locked) also when the pixel data lie in bitmaps.map: the entry comes from it.
InjectResult InjectDds(const InjectRequest& request);

}  // namespace BitmapOps
