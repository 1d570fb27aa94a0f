#include "map/BitmapOps.h"

#include <QString>
#include <limits>
#include <memory>
#include <utility>

#include "framework/BinaryStream.h"
#include "framework/ByteBuffer.h"
#include "framework/Errors.h"
#include "framework/Int32.h"
#include "map/MapFormat.h"

using namespace MapFormat;

namespace BitmapOps {

const char* const kNoSharedPixelFile =
    "Bitmaps.map is not in same folder as your map, cant internalize bitmap.";

namespace {

constexpr int64_t kDdsHeaderSize = 128;
constexpr int64_t kLargestMap = std::numeric_limits<int32_t>::max();

// Why an operation may not go on; empty when it may.
using Refusal = std::string;

Refusal RefuseInternalize(const QString& why) {
  return QString("Cannot internalize this bitmap: %1. Nothing was changed.").arg(why).toStdString();
}

InternalizeResult NotInternalized(Refusal why) {
  InternalizeResult result;
  result.refusal = std::move(why);
  return result;
}

InjectResult RefuseInject(const QString& why) {
  InjectResult result;
  result.refusal =
      QString("Cannot inject the DDS image: %1. Nothing was written.").arg(why).toStdString();
  return result;
}

// An error's text as a sentence, followed by what it means for the files.
std::string Followed(const std::string& error, const QString& meaning) {
  const bool stop = !error.empty() && error.back() == '.';
  return error + (stop ? " " : ". ") + meaning.toStdString();
}

QString Changed(const fw::FileRef& map) {
  return QString("%1 has changed on disk since it was opened; open it again").arg(map.Name());
}

QString Busy(const fw::FileRef& file) {
  return QString("another program is changing %1").arg(file.Name());
}

// Whether the path names a file other than the stamped one, to tell whether a commit
// replaced it.
bool Replaced(const fw::FileRef& file, const fw::BinaryStream::FileStamp& stamp) {
  const std::optional<fw::BinaryStream::FileStamp> now = fw::BinaryStream::StampOf(file.Path());
  return now && !now->SameFile(stamp);
}

// Whether the open map is still what the model and the window read: the file its path names,
// of the same length and modification time, with the model's IndexOffset in its header and the
// chosen entry as it was read. Reads through `map`, which is little-endian and locked.
bool Unchanged(fw::BinaryStream& map, const ChosenEntry& chosen) {
  if (!chosen.stamp || map.Stamp() != *chosen.stamp || !map.NamedByPath()) return false;
  map.SetPosition(kHeaderIndexOffset);
  if (map.ReadInt32() != chosen.indexOffset) return false;
  map.SetPosition(fw::Add32(chosen.entryOffset, kBitmapPixelOffset));
  if (map.ReadInt32() != chosen.entry.PixelOffset || map.ReadInt32() != chosen.entry.PixelSize) {
    return false;
  }
  map.SetPosition(fw::Add32(chosen.entryOffset, kBitmapFlags));
  return map.ReadInt16() == chosen.entry.Flags;
}

// The pixel data to copy must lie wholly inside bitmaps.map.
Refusal CheckPixels(const ChosenEntry& r, int64_t sharedLength) {
  if (r.entry.PixelSize < 0) return RefuseInternalize(QString("its size (%1) is negative").arg(r.entry.PixelSize));
  if (r.entry.PixelOffset < 0) {
    return RefuseInternalize(
        QString("its offset in bitmaps.map (%1) is negative").arg(r.entry.PixelOffset));
  }
  if (int64_t{r.entry.PixelOffset} + r.entry.PixelSize > sharedLength) {
    return RefuseInternalize(
        QString("its pixel data (%1 bytes at %2) run past the end of bitmaps.map "
                "(%3 bytes)")
            .arg(r.entry.PixelSize)
            .arg(r.entry.PixelOffset)
            .arg(sharedLength));
  }
  return {};
}

// The layout the insertion relies on: the tag index and the chosen entry lie behind the vertex
// data, so they move with them, and the grown map stays addressable.
Refusal CheckLayout(const ChosenEntry& r, int64_t mapLength, int32_t vertOffset) {
  if (vertOffset < 0 || vertOffset > mapLength) {
    return RefuseInternalize(
        QString("the map's vertex data offset (%1) lies outside the map (%2 bytes)")
            .arg(vertOffset)
            .arg(mapLength));
  }
  if (vertOffset < kHeaderIndexOffset + 4) {
    // The header's IndexOffset would move with the tail and be lost.
    return RefuseInternalize(
        QString("the map's vertex data offset (%1) lies inside its header").arg(vertOffset));
  }
  if (r.indexOffset < vertOffset) {
    return RefuseInternalize(
        QString("the map's tag index (at %1) lies in front of its vertex data "
                "(at %2), so it would not move with them")
            .arg(r.indexOffset)
            .arg(vertOffset));
  }
  if (r.entryOffset < vertOffset ||
      int64_t{r.entryOffset} + kBitmapPixelOffset + 4 > mapLength) {
    return RefuseInternalize(
        QString("its entry (at %1) does not lie between the map's vertex data "
                "(at %2) and its end (%3 bytes)")
            .arg(r.entryOffset)
            .arg(vertOffset)
            .arg(mapLength));
  }
  if (mapLength + r.entry.PixelSize > kLargestMap) {
    return RefuseInternalize(
        QString("the map would grow to %1 bytes, more than its offsets can "
                "address (%2)")
            .arg(mapLength + r.entry.PixelSize)
            .arg(kLargestMap));
  }
  return {};
}

}  // namespace

int32_t ReadEntryList(const fw::FileRef& f, const Tag& tag, int32_t magic, Reflexive& list) {
  const std::unique_ptr<fw::BinaryStream> map = f.OpenAsBinaryFile(false);
  map->LittleEndian = true;
  BitmapEntries::ReadList(*map, tag, magic, list);
  const int32_t rows = BitmapEntries::CountInFile(list, map->Length());
  map->Close();
  return rows;
}

EntryRead ReadEntry(const fw::FileRef& f, const Reflexive& list, int32_t index) {
  EntryRead read;
  try {
    // Read-only: choosing writes nothing, so a map that cannot be written can be browsed.
    const std::unique_ptr<fw::BinaryStream> map = f.OpenAsBinaryFile(false);
    map->LittleEndian = true;
    const int32_t e = BitmapEntries::EntryOffset(list, index);
    map->SetPosition(fw::Add32(e, kBitmapPixelOffset));
    read.entry.PixelOffset = map->ReadInt32();
    read.fields = 1;
    read.entry.PixelSize = map->ReadInt32();
    read.fields = 2;
    map->SetPosition(fw::Add32(e, kBitmapFlags));
    read.entry.Flags = map->ReadInt16();
    read.fields = 3;
    map->Close();
  } catch (const fw::IOError& error) {
    read.error = error.what();
  }
  return read;
}

InternalizeResult Internalize(const ChosenEntry& r) {
  const fw::FileRef shared = r.map.Parent().Child(kSharedPixelFile);
  std::unique_ptr<fw::BinaryStream> map;
  int32_t v = 0;
  try {
    map = r.map.OpenAtomic();
    // The lock is on the file that is replaced, taken before its first read.
    if (!map->TryLockExclusive()) return NotInternalized(RefuseInternalize(Busy(r.map)));
    map->LittleEndian = true;
    if (!Unchanged(*map, r)) return NotInternalized(RefuseInternalize(Changed(r.map)));
    if (!shared.Exists()) return NotInternalized(kNoSharedPixelFile);
    std::unique_ptr<fw::BinaryStream> pixelsIn = shared.OpenAsBinaryFile(false);
    if (Refusal why = CheckPixels(r, pixelsIn->Length()); !why.empty()) return NotInternalized(why);
    pixelsIn->SetPosition(r.entry.PixelOffset);
    fw::ByteBuffer pixels = pixelsIn->Read(r.entry.PixelSize);
    pixelsIn->Close();

    // VertOffset is read for the checks before the header write below; that write cannot reach
    // it, since the checked tag index lies at or after VertOffset, which is not negative.
    const int32_t indexVert = fw::Add32(r.indexOffset, kIndexVertOffset);
    map->SetPosition(indexVert);
    v = map->ReadInt32();
    if (Refusal why = CheckLayout(r, map->Length(), v); !why.empty()) return NotInternalized(why);

    map->SetPosition(kHeaderIndexOffset);
    map->WriteInt32(fw::Add32(r.indexOffset, r.entry.PixelSize));
    map->SetPosition(indexVert);
    map->WriteInt32(fw::Add32(v, r.entry.PixelSize));

    // The tail is moved after those writes, so its copy of the tag index carries the new
    // VertOffset, and before the pixel data are written over its first bytes. It is staged as a
    // moved range, never held in memory; the pixel buffer is handed over, not copied.
    map->SetPosition(fw::Add32(v, r.entry.PixelSize));
    map->CopyWithin(v, map->Length() - v);
    map->SetPosition(v);
    map->Write(std::move(pixels));

    // The chosen entry now lies size bytes further on. Rewritten in the same commit, so the
    // map on disk never holds the inserted data with the entry still pointing into bitmaps.map.
    const int32_t entry = fw::Add32(r.entryOffset, r.entry.PixelSize);
    map->SetPosition(fw::Add32(entry, kBitmapPixelOffset));
    map->WriteInt32(v);
    map->SetPosition(fw::Add32(entry, kBitmapFlagsHigh));
    map->WriteInt8(0);
  } catch (const fw::IOError& e) {
    // Only staged so far: the map is as it was.
    return NotInternalized(Followed(e.what(), "Nothing was changed."));
  }

  InternalizeResult done;
  done.insertion = v;
  try {
    map->Close();
  } catch (const fw::IOError& e) {
    // A failed commit says itself that the file was not changed. An error after the rename:
    // the map on disk is the new one all the same.
    if (!Replaced(r.map, *r.stamp)) return NotInternalized(e.what());
    done.afterCommit = e.what();
  }
  return done;
}

InjectResult InjectDds(const InjectRequest& r) {
  const ChosenEntry& chosen = r.chosen;
  const int32_t offset = chosen.entry.PixelOffset;
  const int32_t size = chosen.entry.PixelSize;
  if (size < 0) return RefuseInject(QString("the bitmap's size (%1) is invalid").arg(size));
  const fw::FileRef target = r.internal ? chosen.map : chosen.map.Parent().Child(kSharedPixelFile);
  std::unique_ptr<fw::BinaryStream> dds;
  std::unique_ptr<fw::BinaryStream> map;
  std::unique_ptr<fw::BinaryStream> shared;
  fw::ByteBuffer bytes;
  try {
    dds = r.dds.OpenAsBinaryFile(false);
    const int64_t body = dds->Length() - kDdsHeaderSize;
    if (body > size) {
      return RefuseInject(
          QString("its pixel data (%1 bytes) are longer than the bitmap's (%2 bytes)")
              .arg(body)
              .arg(size));
    }
    dds->SetPosition(kDdsHeaderSize);
    bytes = dds->Read(static_cast<int32_t>(dds->Length() - kDdsHeaderSize));

    if (!r.internal && !target.Exists()) {
      return RefuseInject("bitmaps.map is not in the same folder as your map");
    }
    if (offset < 0) {
      return RefuseInject(QString("the bitmap's offset (%1) is negative").arg(offset));
    }
    // The map is opened for writing only when it is written.
    map = chosen.map.OpenAsBinaryFile(r.internal);
    if (!map->TryLockExclusive()) return RefuseInject(Busy(chosen.map));
    map->LittleEndian = true;
    if (!Unchanged(*map, chosen)) return RefuseInject(Changed(chosen.map));
    if (!r.internal) {
      shared = target.OpenAsBinaryFile(true);
      if (!shared->TryLockExclusive()) return RefuseInject(Busy(target));
    }
  } catch (const fw::IOError& e) {
    InjectResult result;
    result.refusal = Followed(e.what(), "Nothing was written.");
    return result;
  }

  fw::BinaryStream& out = r.internal ? *map : *shared;
  const int64_t end = int64_t{offset} + static_cast<int64_t>(bytes.size());
  if (end > out.Length()) {
    return RefuseInject(
        QString("its pixel data would end at byte %1, past the end of %2 (%3 bytes)")
            .arg(end)
            .arg(target.Name())
            .arg(out.Length()));
  }
  InjectResult done;
  try {
    out.SetPosition(offset);
    out.Write(bytes);
    // Still locked: the stamp holds these writes and no others.
    if (r.internal) done.mapStamp = out.Stamp();
    out.Close();
  } catch (const fw::IOError& e) {
    done.mapStamp.reset();
    done.failure = Followed(
        e.what(), QString("The pixel data may be partly written into %1.").arg(target.Name()));
  }
  // Read only from here on: closing cannot fail.
  if (shared) map->Close();
  dds->Close();
  return done;
}

}  // namespace BitmapOps
