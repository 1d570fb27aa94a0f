#pragma once
// Where the fields of a Halo PC map lie. Every number is little-endian; offsets are int32 and
// wrap around (see framework/Int32.h).
#include <cstdint>

namespace MapFormat {

// MapHeader, at file offset 0.
constexpr int32_t kHeaderIndexOffset = 16;  // int32: file offset of the TagIndexHeader

// TagIndexHeader, 40 bytes at IndexOffset.
constexpr int32_t kIndexHeaderSize = 40;
constexpr int32_t kIndexMapMagic = 0;    // int32
constexpr int32_t kIndexTagCount = 12;   // int32
constexpr int32_t kIndexVertOffset = 20; // int32: file offset of the vertex data

// TagIndexEntry, 32 bytes each, from TagOffset = IndexOffset + 40.
constexpr int32_t kEntrySize = 32;
constexpr int32_t kEntryClass1 = 0;  // 4 bytes, class code stored backwards
constexpr int32_t kEntryClass2 = 4;
constexpr int32_t kEntryClass3 = 8;
constexpr int32_t kEntryIdent = 12;        // uint32
constexpr int32_t kEntryNamePointer = 16;  // int32 address
constexpr int32_t kEntryDataPointer = 20;  // int32 address

// A bitmap tag's entry list, in its tag data.
constexpr int32_t kBitmapListCount = 96;     // int32
constexpr int32_t kBitmapListAddress = 100;  // int32 address of the first BitmapEntry

// BitmapEntry, 48 bytes each.
constexpr int32_t kBitmapEntrySize = 48;
constexpr int32_t kBitmapFlags = 14;       // 16 bits
constexpr int32_t kBitmapFlagsHigh = 15;   // the high byte of Flags
constexpr int32_t kBitmapPixelOffset = 24; // int32 plain file offset
constexpr int32_t kBitmapPixelSize = 28;   // int32
constexpr int16_t kFlagInBitmapsMap = 0x0100;  // pixel data lie in bitmaps.map

constexpr const char* kBitmapClass = "bitm";
constexpr const char* kSharedPixelFile = "bitmaps.map";

}  // namespace MapFormat
