#include "map/HaloPcMap.h"

#include <algorithm>
#include <stdexcept>

#include "framework/AtomicStream.h"
#include "framework/BinaryStream.h"
#include "framework/Dialogs.h"
#include "framework/Errors.h"
#include "framework/Int32.h"
#include "framework/Yield.h"
#include "map/FileTypes1.h"
#include "map/MapFormat.h"

using namespace MapFormat;

namespace {

// The next byte as a signed number, leaving the position where it was.
int8_t Peek(fw::BinaryStream& s) {
  const int8_t next = s.ReadInt8();
  s.SetPosition(s.Position() - 1);
  return next;
}

// The bytes from `at` up to the first zero byte, or up to the end of the file when none comes.
// A name that starts outside the file raises the stream's error. `budget` is what is left of
// the name bytes the file can hold; names that overlap would read the same bytes over and over.
void ReadName(fw::BinaryStream& s, int32_t at, std::string& name, int64_t& budget) {
  name.clear();
  s.SetPosition(at);
  int8_t next = Peek(s);
  while (next != 0) {
    if (--budget < 0) {
      throw fw::DamagedFileError(
          (s.FileName() + " is damaged: its tag names overlap (they hold more bytes than the file)")
              .toStdString());
    }
    name.push_back(s.ReadByte());
    fw::Yield();
    if (s.Position() >= s.Length()) break;
    next = Peek(s);
  }
}

}  // namespace

void HaloPcMap::LoadMap() {
  const std::shared_ptr<fw::FileType> type = FileTypes1::Map();
  if (!type) throw std::logic_error("the map file type is not set up");
  f = fw::CurrentDialogs().OpenFile(type->ToString());
  if (!f) return;
  // A rewrite of this map killed before its commit may have left its new contents beside it.
  fw::AtomicStream::RemoveStaleTemporary(f->Path());
  Read(false);
}

std::string HaloPcMap::Reverse(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = s.size(); i > 0; --i) {
    out.push_back(s[i - 1]);
    fw::Yield();
  }
  return out;
}

void HaloPcMap::Reload() { Read(true); }

const Tag* HaloPcMap::FindTag(const std::string& key) const {
  if (!TagByName) return nullptr;
  const auto it = TagByName->find(key);
  if (it == TagByName->end() || it->second < 0 ||
      static_cast<size_t>(it->second) >= TagCache.size()) {
    return nullptr;
  }
  return &TagCache[static_cast<size_t>(it->second)];
}

void HaloPcMap::Read(bool reload) {
  // On an error the stream is released unclosed and what was read so far stays; TagByName
  // keeps the previous table.
  const std::unique_ptr<fw::BinaryStream> s = f.value().OpenAsBinaryFile(false);
  // Taken before the first read: a change made while the file is read changes it.
  const fw::BinaryStream::FileStamp stamp = s->Stamp();
  Stamp.reset();
  if (reload) {
    TagCache.clear();
    SortedPaths.clear();
  }
  auto table = std::make_shared<TagTable>();
  s->LittleEndian = true;

  s->SetPosition(kHeaderIndexOffset);
  IndexOffset = s->ReadInt32();
  s->SetPosition(fw::Add32(IndexOffset, kIndexMapMagic));
  MapMagic = s->ReadInt32();
  s->SetPosition(fw::Add32(IndexOffset, kIndexTagCount));
  TagCount = s->ReadInt32();
  TagOffset = fw::Add32(IndexOffset, kIndexHeaderSize);
  Magic = fw::Sub32(MapMagic, TagOffset);

  // Take no more entries than the file holds from TagOffset on. An index that starts before
  // the file gets no bound here: its first read raises the error.
  const int64_t fit = std::max<int64_t>(0, (s->Length() - TagOffset) / kEntrySize);
  const int32_t count = static_cast<int32_t>(std::min<int64_t>(TagCount, fit));

  std::string name;
  int64_t nameBudget = s->Length();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t e = fw::Add32(TagOffset, fw::Mul32(kEntrySize, i));
    Tag tag;
    s->SetPosition(fw::Add32(e, kEntryClass1));
    tag.Class1 = Reverse(s->Read(4));
    s->SetPosition(fw::Add32(e, kEntryClass2));
    tag.Class2 = Reverse(s->Read(4));
    s->SetPosition(fw::Add32(e, kEntryClass3));
    tag.Class3 = Reverse(s->Read(4));
    s->SetPosition(fw::Add32(e, kEntryIdent));
    tag.ident = static_cast<int32_t>(s->ReadUInt32());
    s->SetPosition(fw::Add32(e, kEntryNamePointer));
    tag.NameOffset = fw::Sub32(s->ReadInt32(), Magic);
    ReadName(*s, tag.NameOffset, name, nameBudget);
    tag.Name = name;
    s->SetPosition(fw::Add32(e, kEntryDataPointer));
    tag.Offset = fw::Sub32(s->ReadInt32(), Magic);

    if (tag.Class1 == kBitmapClass) {
      std::string key = TagKey(tag.Class1, tag.Name);
      SortedPaths.push_back(tag.Name);
      TagCache.push_back(std::move(tag));
      (*table)[std::move(key)] = static_cast<int32_t>(TagCache.size() - 1);
    }
    fw::Yield();
  }

  s->Close();
  std::sort(SortedPaths.begin(), SortedPaths.end());
  TagByName = std::move(table);
  Stamp = stamp;
}
