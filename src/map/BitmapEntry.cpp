/*
 * Turns a bitmap tag's stored list into entries: ReadList fills the list, CountInFile bounds its
 * usable entries, and Read fetches one by an index it does not check.
 */
#include "map/BitmapEntry.h"

#include "framework/Int32.h"
#include "map/MapFormat.h"

using namespace MapFormat;

bool BitmapEntry::Internal() const { return (Flags & kFlagInBitmapsMap) == 0; }

namespace BitmapEntries {

void ReadList(fw::BinaryStream& map, const Tag& tag, int32_t magic, Reflexive& list) {
  map.SetPosition(fw::Add32(tag.Offset, kBitmapListCount));
  // One seek serves both reads: the address at + 100 directly follows the 4-byte count.
  list.Count = map.ReadInt32();
  list.Offset = fw::Sub32(map.ReadInt32(), magic);
}

int32_t CountInFile(const Reflexive& list, int64_t fileLength) {
  if (list.Count <= 0 || list.Offset < 0 || list.Offset >= fileLength) return 0;
  // In a 1000-byte file, offset 900 leaves 100 / 48 = 2 entries, so a Count of 5 yields 2.
  const int64_t fit = (fileLength - list.Offset) / kBitmapEntrySize;
  return static_cast<int32_t>(std::min<int64_t>(list.Count, fit));
}

int32_t EntryOffset(const Reflexive& list, int32_t index) {
  return fw::Add32(list.Offset, fw::Mul32(kBitmapEntrySize, index));
}

BitmapEntry Read(fw::BinaryStream& map, const Reflexive& list, int32_t index) {
  const int32_t e = EntryOffset(list, index);
  BitmapEntry entry;
  map.SetPosition(fw::Add32(e, kBitmapPixelOffset));
  entry.PixelOffset = map.ReadInt32();
  entry.PixelSize = map.ReadInt32();
  // Flags at + 14 lie before the pixel fields at + 24 and + 28, hence the second seek.
  map.SetPosition(fw::Add32(e, kBitmapFlags));
  entry.Flags = map.ReadInt16();
  return entry;
}

}  // namespace BitmapEntries
