#pragma once
// A bitmap tag's entry list and its 48-byte BitmapEntry records.
#include <cstdint>

#include "framework/BinaryStream.h"
#include "map/Reflexive.h"
#include "map/Tag.h"

struct BitmapEntry {
  int16_t Flags = 0;
  int32_t PixelOffset = 0;
  int32_t PixelSize = 0;
  // Bit 8 clear: the pixel data lie in the map itself.
  bool Internal() const;
};

namespace BitmapEntries {

// The count at the tag data + 96 into list.Count, then the address at + 100, translated with
// magic, into list.Offset; a failing read throws and leaves what was stored before it. The stream
// must be little-endian.
void ReadList(fw::BinaryStream& map, const Tag& tag, int32_t magic, Reflexive& list);

// How many of the list's entries the file can hold from the list's offset on: the count,
// bounded by the whole entries between the offset and the end of the file; 0 for a count of 0
// or less or an offset outside the file.
int32_t CountInFile(const Reflexive& list, int64_t fileLength);

// File offset of entry index (32-bit wrap-around, as stored offsets are).
int32_t EntryOffset(const Reflexive& list, int32_t index);

// Reads PixelOffset, PixelSize and Flags of entry index. The stream must be little-endian.
BitmapEntry Read(fw::BinaryStream& map, const Reflexive& list, int32_t index);

}  // namespace BitmapEntries
