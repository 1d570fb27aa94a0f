#pragma once
// The file work of the window's two bitmap operations, free of widgets: copying an entry's
// pixel data from bitmaps.map into the map, and writing a DDS image's body over pixel data.
//
// Both check everything that could damage a file before they write a byte. A refusal throws
// Refused with a text for the user (nothing written); a failing file operation throws
// fw::IOError (nothing written either: the internalization commits its writes whole).
#include <cstdint>
#include <stdexcept>

#include "framework/Errors.h"
#include "framework/FileRef.h"

namespace BitmapOps {

// The operation was not done, and no file was changed. what() is the text for the user.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The new map was committed, but a step of the commit after that failed (the folder could not
// be synced, say). The map on disk is the new one; insertion is where the pixel data now lie.
class CommittedWithError : public fw::IOError {
 public:
  CommittedWithError(const std::string& text, int32_t insertionOffset)
      : fw::IOError(text), insertion(insertionOffset) {}
  int32_t insertion;
};

// The exact text when the map's folder has no bitmaps.map.
extern const char* const kNoSharedPixelFile;

struct InternalizeRequest {
  fw::FileRef map;
  int32_t indexOffset = 0;  // the model's IndexOffset
  int32_t pixelOffset = 0;  // where the pixel data lie in bitmaps.map
  int32_t size = 0;         // their length
  int32_t entryOffset = 0;  // file offset of the chosen BitmapEntry before the insertion
};

// Inserts the pixel data in front of the map's vertex data (everything from there on moves by
// size), raises the header's IndexOffset and the tag index's VertOffset by size, and points the
// moved entry at the inserted data (PixelOffset, and 0 in the high byte of Flags). All of it is
// staged and committed as one new file. Returns the insertion offset, the old VertOffset, which
// lies behind the header and so is never 0.
int32_t Internalize(const InternalizeRequest& request);

struct InjectRequest {
  fw::FileRef dds;
  fw::FileRef map;
  bool internal = false;  // the pixel data lie in the map; else in bitmaps.map beside it
  int32_t offset = 0;     // where they lie
  int32_t size = 0;       // their length: the most bytes written
};

// Writes every byte of the DDS file after its first 128 over the pixel data, in place.
void InjectDds(const InjectRequest& request);

}  // namespace BitmapOps
