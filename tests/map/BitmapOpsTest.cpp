// The file work of choosing an entry, internalization and DDS injection, without a window.
#include "map/BitmapOps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <string>

#include "framework/BinaryStream.h"
#include "framework/Errors.h"
#include "support/Deadline.h"
#include "support/FileState.h"
#include "support/InternalizeModel.h"
#include "support/MapBuilder.h"

using namespace testsupport;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

// The insertion offset that every internalization in the Fixture tests is measured from. A first
// one lands exactly here, and a second lands behind the bytes the first inserted.
constexpr int32_t kVert = MapBuilder::kHeaderSize + 256;  // the builder's VertOffset

// One map with a bitmap tag of four entries beside a bitmaps.map of 4096 bytes:
//   0: 64 bytes at 0 of bitmaps.map     1: 100 bytes at 64, every Flags bit set
//   2: 48 bytes at 200                   3: already in the map, at VertOffset + 16
struct Fixture {
  MapFolder folder;
  BuiltMap built;
  // Patterned bytes rather than a constant fill, so that comparing a slice such as bytes 64 to 163
  // also shows whether it was taken from the right offset.
  std::string shared = PixelPattern(4096, 7);
  QString mapPath;

  Fixture() {
    TagShape tag;
    tag.name = "ui\\hud\\compass";
    // Each entry is Flags, PixelOffset, PixelSize. A set high byte of Flags (0x0100) marks pixel
    // data in bitmaps.map, and a clear one marks data in the map itself. Entry 1 uses 0xFFFF so
    // that a test can tell clearing the high byte from clearing the whole field.
    tag.bitmaps = {{0x0100, 0, 64}, {0xFFFF, 64, 100}, {0x0100, 200, 48}, {0x0000, kVert + 16, 32}};
    built = MapBuilder().Add(tag).AddBitmap("other", 1, 16).Build();
    mapPath = folder.WriteMap(built);
    folder.WriteShared(shared);
  }
  std::string Map() const { return ReadFile(mapPath); }
  // The request a window makes for the entry, with the map as it is now on disk; `moved`: by
  // how much the entry has moved since the map was built.
  BitmapOps::ChosenEntry Request(int32_t entry, int32_t moved = 0) const {
    // EntryOffset comes from the map as built, so after an earlier insertion the caller must pass
    // the inserted length. With 64 bytes inserted in front of the tag data, each entry lies 64
    // further on.
    const int32_t e = built.EntryOffset(0, entry) + moved;
    // Only the fields are read: the map may be a large sparse file.
    auto now = fw::BinaryStream::Open(mapPath, fw::BinaryStream::Mode::ReadOnly);
    // Must be set before the first read, because the offsets, sizes and flags below are
    // little-endian.
    now->LittleEndian = true;
    // Seeks before each read, so the fields can be fetched in any order without depending on where
    // the previous read ended.
    const auto at32 = [&](int64_t at) {
      now->SetPosition(at);
      return now->ReadInt32();
    };
    BitmapOps::ChosenEntry r;
    r.map = fw::FileRef(mapPath);
    // The header keeps the offset of the tag index at byte 16. It is read from disk and not taken
    // from `built`, so it is right after an internalization has moved the index.
    r.indexOffset = at32(16);
    r.entryOffset = e;
    r.entry.PixelOffset = at32(e + 24);
    r.entry.PixelSize = at32(e + 28);
    now->SetPosition(e + 14);
    r.entry.Flags = now->ReadInt16();
    // Taken from the same open stream as the fields, so stamp and values describe one file. An
    // operation refuses a request whose stamp does not match the map on disk.
    r.stamp = now->Stamp();
    return r;
  }
};

// The insertion offset of an internalization that must be done, with nothing after the commit.
int32_t Done(const BitmapOps::InternalizeResult& result) {
  // EXPECT and not ASSERT, because the fatal GoogleTest macros can only be used in functions that
  // return void. A failed check here is recorded and the caller still gets the offset.
  EXPECT_EQ(result.refusal, "");
  EXPECT_EQ(result.afterCommit, "");
  return result.insertion;
}

// Returns the text of an internalization that must not have happened. An insertion of 0 stands for
// "nothing inserted"; it cannot be confused with a real result here, since a VertOffset inside the
// header is refused.
std::string Refusal(const BitmapOps::InternalizeResult& result) {
  EXPECT_EQ(result.insertion, 0);
  return result.refusal;
}

// Checks single fields first, so that a failure names what is wrong, and then the whole file
// against the model in Inserted. With 100 bytes inserted at kVert, everything from kVert on moves
// by 100, and so do the index and the entry.
TEST(Internalize, MovesTheTailAndRewritesHeaderIndexAndEntry) {
  Fixture fx;
  const auto r = fx.Request(1);  // 100 bytes at 64, Flags 0xFFFF
  const int32_t l = static_cast<int32_t>(fx.built.bytes.size());
  const int32_t i = fx.built.indexOffset;
  const int32_t s = 100;

  EXPECT_EQ(Done(BitmapOps::Internalize(r)), kVert);

  const std::string after = fx.Map();
  ASSERT_EQ(after.size(), static_cast<size_t>(l + s));
  EXPECT_EQ(GetInt32(after, 16), i + s);
  // The VertOffset field sits 20 bytes into the index and must advance by the inserted size too.
  // The next internalization inserts at that value, so a stale one would put new pixel data in
  // front of the old.
  EXPECT_EQ(GetInt32(after, i + s + 20), kVert + s);
  EXPECT_EQ(after.substr(kVert, s), fx.shared.substr(64, s));
  // The entry lies behind the insertion point, so its fields are now found `s` bytes later than
  // the request says.
  const int32_t e = r.entryOffset + s;
  EXPECT_EQ(GetInt32(after, e + 24), kVert);
  EXPECT_EQ(GetInt16(after, e + 14), 0x00FF) << "high byte cleared, low byte kept";
  EXPECT_EQ(GetInt32(after, e + 28), s);
  // The entry already in the map keeps its offset, though it points behind the insertion.
  EXPECT_EQ(GetInt32(after, fx.built.EntryOffset(0, 3) + s + 24), kVert + 16);
  EXPECT_EQ(after.substr(0, 16), fx.built.bytes.substr(0, 16));
  // Comparing all bytes catches stray writes that the field checks above would miss. The offsets
  // passed to Inserted are those from before the insertion.
  EXPECT_EQ(after, Inserted(fx.built.bytes, kVert, i, fx.shared.substr(64, s), r.entryOffset));
  EXPECT_EQ(fx.folder.Read("bitmaps.map"), fx.shared);
  // The exact folder listing proves that no temporary file is left behind.
  EXPECT_EQ(fx.folder.Entries(), QStringList({"bitmaps.map", "level.map"}));
}

TEST(Internalize, TwoInARowInsertTheSecondBehindTheFirst) {
  Fixture fx;
  auto first = fx.Request(0);
  ASSERT_EQ(Done(BitmapOps::Internalize(first)), kVert);
  // The expected file is built up step by step: the model's result for the first insertion becomes
  // the input for the second.
  std::string expected = Inserted(fx.built.bytes, kVert, fx.built.indexOffset,
                                  fx.shared.substr(0, 64), first.entryOffset);

  // The second request has to be made after the first commit, with `moved` at 64. A request made
  // earlier would carry the old stamp and the old offsets.
  const auto second = fx.Request(2, 64);
  ASSERT_EQ(second.indexOffset, fx.built.indexOffset + 64);
  ASSERT_EQ(Done(BitmapOps::Internalize(second)), kVert + 64);
  // All offsets are those of the map after the first step: insertion at kVert + 64, index 64
  // further on, and the 48 bytes of entry 2 taken from 200 in bitmaps.map.
  expected = Inserted(expected, kVert + 64, fx.built.indexOffset + 64, fx.shared.substr(200, 48),
                      second.entryOffset);

  const std::string after = fx.Map();
  EXPECT_EQ(after, expected);
  // Entry 0 was moved twice, by 64 and then by 48, but its PixelOffset must still be kVert,
  // because the second insertion went behind its data.
  EXPECT_EQ(GetInt32(after, first.entryOffset + 64 + 48 + 24), kVert) << "first entry still right";
  EXPECT_EQ(after.substr(kVert, 64), fx.shared.substr(0, 64));
}

// With nothing to insert the map keeps its length, and neither the index nor VertOffset changes.
// The entry is still turned into an internal one: its PixelOffset becomes VertOffset and the high
// byte of its Flags is cleared.
TEST(Internalize, SizeZeroRewritesOnlyTheEntry) {
  Fixture fx;
  std::string expected = fx.built.bytes;
  PutInt32(expected, fx.built.EntryOffset(0, 0) + 28, 0);
  // Written before Request, which reads the size and the stamp from disk. The other way round, the
  // request would still say 64 bytes.
  WriteFile(fx.mapPath, expected);
  const auto r = fx.Request(0);
  ASSERT_EQ(r.entry.PixelSize, 0);
  EXPECT_EQ(Done(BitmapOps::Internalize(r)), kVert);
  PutInt32(expected, r.entryOffset + 24, kVert);
  // Flags is a little-endian 16-bit value at 14, so its high byte is at 15. For 0x0100 clearing
  // that one byte gives 0x0000.
  expected[static_cast<size_t>(r.entryOffset + 15)] = 0;
  EXPECT_EQ(fx.Map(), expected);
}

TEST(Internalize, MissingBitmapsMapIsRefusedWithItsText) {
  Fixture fx;
  ASSERT_TRUE(QFile::remove(fx.folder.Path("bitmaps.map")));
  // This refusal is compared as a whole because, unlike the others, it does not end in "Nothing
  // was changed."
  EXPECT_EQ(Refusal(BitmapOps::Internalize(fx.Request(0))),
            "Bitmaps.map is not in same folder as your map, cant internalize bitmap.");
  EXPECT_EQ(fx.Map(), fx.built.bytes);
  EXPECT_EQ(fx.folder.Entries(), QStringList({"level.map"}));
}

// Every refusal leaves both files as they were and says that nothing was changed. The map
// holds the entry as the request gives it, as it did when the window read it.
struct RefusalCase {
  const char* name;
  // Alters the request, the map's bytes or both before anything is written to disk. The fixture is
  // passed for its offsets, such as that of the tag index.
  std::function<void(Fixture&, BitmapOps::ChosenEntry&, std::string& map)> setup;
  const char* says;
};

TEST(Internalize, RefusesWhatWouldDamageTheMap) {
  // Each case breaks one condition and names a part of the text that only its own refusal should
  // contain, so a case stopped by a different check fails. For the short bitmaps.map, 64 bytes at
  // 4086 would end at 4150, past 4096.
  const RefusalCase cases[] = {
      {"negative size", [](Fixture&, auto& r, std::string&) { r.entry.PixelSize = -1; }, "size (-1)"},
      {"negative offset", [](Fixture&, auto& r, std::string&) { r.entry.PixelOffset = -64; },
       "offset in bitmaps.map (-64)"},
      {"bitmaps.map too short",
       [](Fixture&, auto& r, std::string&) { r.entry.PixelOffset = 4096 - 10; },
       "run past the end of bitmaps.map (4096 bytes)"},
      {"negative VertOffset",
       [](Fixture& fx, auto&, std::string& map) { PutInt32(map, fx.built.indexOffset + 20, -5); },
       "vertex data offset (-5)"},
      {"VertOffset past the end",
       [](Fixture& fx, auto&, std::string& map) {
         PutInt32(map, fx.built.indexOffset + 20, static_cast<int32_t>(map.size()) + 1);
       },
       "lies outside the map"},
      {"VertOffset inside the header",
       [](Fixture& fx, auto&, std::string& map) { PutInt32(map, fx.built.indexOffset + 20, 0); },
       "vertex data offset (0) lies inside its header"},
      {"tag index in front of VertOffset",
       [](Fixture& fx, auto&, std::string& map) {
         // Puts VertOffset 4 bytes behind the start of the index. An insertion there would split
         // the index instead of moving it as a whole.
         PutInt32(map, fx.built.indexOffset + 20, fx.built.indexOffset + 4);
       },
       "tag index"},
      {"entry in front of VertOffset",
       [](Fixture&, auto& r, std::string&) { r.entryOffset = kVert - 48; }, "its entry"},
      {"entry past the end (it cannot be read)",
       [](Fixture&, auto& r, std::string& map) {
         // Leaves only 20 bytes from the entry's start to the end of the file, so PixelOffset at
         // 24 lies outside it.
         r.entryOffset = static_cast<int32_t>(map.size()) - 20;
       },
       "level.map is damaged: a read at offset"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    auto r = fx.Request(0);
    std::string map = fx.built.bytes;
    c.setup(fx, r, map);
    // Copies the request's values into the map, since an entry that differs from the one on disk
    // is refused as a changed map before the check under test matters. 32 is the end of PixelSize
    // (28 + 4). The entry placed 20 bytes before the end fails this test and is left out, as
    // patching it would write past the string.
    if (r.entryOffset + 32 <= static_cast<int32_t>(map.size())) {
      PutInt32(map, r.entryOffset + 24, r.entry.PixelOffset);
      PutInt32(map, r.entryOffset + 28, r.entry.PixelSize);
      PutInt16(map, r.entryOffset + 14, r.entry.Flags);
    }
    WriteFile(fx.mapPath, map);
    // The stamp from Request belongs to the file before it was rewritten. Without a new one the
    // cases would be refused for the wrong reason.
    r.stamp = StampOf(fx.mapPath);
    const std::string refusal = Refusal(BitmapOps::Internalize(r));
    EXPECT_THAT(refusal, HasSubstr(c.says));
    EXPECT_THAT(refusal, EndsWith(". Nothing was changed."));
    // Compared with the bytes the case wrote, not with the map as built, because the setup may
    // have changed them.
    EXPECT_EQ(fx.Map(), map);
    EXPECT_EQ(fx.folder.Read("bitmaps.map"), fx.shared);
    EXPECT_EQ(fx.folder.Entries(), QStringList({"bitmaps.map", "level.map"}));
  }
}

// File offsets are signed 32-bit values, so the map may not grow past INT32_MAX. The length here
// is 2147483584, and 64 more bytes make 2147483648, one above the limit.
TEST(Internalize, RefusesToGrowTheMapPastTheLargestOffset) {
  Fixture fx;
  // A sparse map one pixel-data size short of the limit; only its start is compared after.
  const int64_t length = int64_t{INT32_MAX} - 63;
  {
    QFile file(fx.mapPath);
    // Growing the file with resize leaves the built map at its start, so Request still finds a
    // valid header, index and entry there.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(length));
  }
  // 64 bytes: one too many.
  EXPECT_THAT(Refusal(BitmapOps::Internalize(fx.Request(0))),
              HasSubstr("would grow to 2147483648 bytes"));
  QFile file(fx.mapPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.size(), length);
  // Reads only as many bytes as the built map has. Loading the whole file for the comparison would
  // take about 2 GB of memory.
  const QByteArray start = file.read(static_cast<qint64>(fx.built.bytes.size()));
  EXPECT_EQ(std::string(start.constData(), static_cast<size_t>(start.size())), fx.built.bytes);
  EXPECT_EQ(fx.folder.Entries(), QStringList({"bitmaps.map", "level.map"}));
}

// Files that cannot be opened or read are refusals too, with the system's reason.
TEST(Internalize, UnreadableInputsAreRefusedWithoutWriting) {
  {
    SCOPED_TRACE("tag index header outside the map");
    Fixture fx;
    std::string map = fx.built.bytes;
    // An IndexOffset equal to the file's size puts the index just past the end. VertOffset is then
    // looked for at size + 20, which is the offset the expected text names.
    PutInt32(map, 16, static_cast<int32_t>(map.size()));
    WriteFile(fx.mapPath, map);
    EXPECT_EQ(Refusal(BitmapOps::Internalize(fx.Request(0))),
              "level.map is damaged: a read at offset " + std::to_string(map.size() + 20) +
                  " lies outside the file (" + std::to_string(map.size()) +
                  " bytes). Nothing was changed.");
    EXPECT_EQ(fx.Map(), map);
    EXPECT_EQ(fx.folder.Entries(), QStringList({"bitmaps.map", "level.map"}));
  }
  {
    SCOPED_TRACE("bitmaps.map is a folder");
    Fixture fx;
    ASSERT_TRUE(QFile::remove(fx.folder.Path("bitmaps.map")));
    ASSERT_TRUE(QDir(fx.folder.Path("")).mkdir("bitmaps.map"));
    const std::string refusal = Refusal(BitmapOps::Internalize(fx.Request(0)));
    // Only the start and the end of the text are checked here; the reason between them is left
    // open.
    EXPECT_THAT(refusal, HasSubstr("Cannot open bitmaps.map"));
    EXPECT_THAT(refusal, EndsWith(". Nothing was changed."));
    EXPECT_EQ(fx.Map(), fx.built.bytes);
  }
  {
    SCOPED_TRACE("the map is gone");
    Fixture fx;
    // Made while the map still exists, because Request itself opens the file.
    const auto r = fx.Request(0);
    ASSERT_TRUE(QFile::remove(fx.mapPath));
    EXPECT_EQ(Refusal(BitmapOps::Internalize(r)),
              "Cannot open level.map for writing: No such file or directory. Nothing was "
              "changed.");
    // Opening for writing must not create a missing map, so only bitmaps.map may be left.
    EXPECT_EQ(fx.folder.Entries(), QStringList({"bitmaps.map"}));
  }
}

// A FIFO (an open of which would wait for a writer) or a folder where a file is expected: both
// operations refuse it at once with one text, and write nothing.
TEST(NonRegularFiles, AreRefusedAtOnceWithOneText) {
  enum class Op { Internalize, InjectIntoShared, InjectIntoMap };
  enum class Kind { Fifo, Folder };
  struct Case {
    const char* name;
    const char* file;  // what is made a FIFO or a folder
    Kind kind;
    Op op;
  };
  const Case cases[] = {
      {"FIFO as the map, internalizing", "level.map", Kind::Fifo, Op::Internalize},
      {"FIFO as bitmaps.map, internalizing", "bitmaps.map", Kind::Fifo, Op::Internalize},
      {"FIFO as bitmaps.map, injecting", "bitmaps.map", Kind::Fifo, Op::InjectIntoShared},
      {"FIFO as the map, injecting", "level.map", Kind::Fifo, Op::InjectIntoMap},
      {"FIFO as the DDS file", "image.dds", Kind::Fifo, Op::InjectIntoShared},
      {"folder as bitmaps.map, internalizing", "bitmaps.map", Kind::Folder, Op::Internalize},
      {"folder as bitmaps.map, injecting", "bitmaps.map", Kind::Folder, Op::InjectIntoShared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    // A header of 128 bytes and a body of 16, which fits both entry 0 (64 bytes) and entry 3 (32
    // bytes). The size therefore cannot be the reason for a refusal.
    const std::string dds = std::string(128, 'h') + PixelPattern(16, 5);
    fx.folder.Write("image.dds", dds);
    // The request as the window would make it, from the map before it was replaced.
    const BitmapOps::ChosenEntry r = fx.Request(c.op == Op::InjectIntoMap ? 3 : 0);
    const QString notRegular = fx.folder.Path(c.file);
    ASSERT_TRUE(QFile::remove(notRegular));
    if (c.kind == Kind::Fifo) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(notRegular).constData(), 0600), 0);
    } else {
      ASSERT_TRUE(QDir(fx.folder.Path("")).mkdir(c.file));
    }
    // Run under a deadline because a blocking open of a FIFO waits for its other end. The
    // operation has to look at the kind of file without waiting like that.
    const std::string text = WithinDeadline(notRegular, [&] {
      if (c.op == Op::Internalize) return BitmapOps::Internalize(r).refusal;
      return BitmapOps::InjectDds(
                 {fw::FileRef(fx.folder.Path("image.dds")), c.op == Op::InjectIntoMap, r})
          .refusal;
    });
    EXPECT_EQ(text, "Cannot open " + std::string(c.file) + ": it is not a regular file. " +
                        (c.op == Op::Internalize ? "Nothing was changed." : "Nothing was written."));
    for (const auto& [name, bytes] : {std::pair<const char*, const std::string&>{"level.map", fx.built.bytes},
                                      {"bitmaps.map", fx.shared}, {"image.dds", dds}}) {
      // Skips the replaced name: a folder has no bytes to compare, and reading the FIFO would
      // block the test.
      if (name != std::string(c.file)) {
        EXPECT_TRUE(fx.folder.Read(name) == bytes) << name;
      }
    }
    EXPECT_EQ(fx.folder.Entries(), QStringList({"bitmaps.map", "image.dds", "level.map"}));
  }
}

// ---- DDS injection ------------------------------------------------------------------------

// A map of 1000 bytes with the chosen entry at 800, beside a bitmaps.map of 600.
struct DdsFixture {
  // Far enough from the pixel data the cases use that a write never touches the entry. For
  // example, 64 bytes at 300 end at 364, while the entry's fields start at 814.
  static constexpr int32_t kEntry = 800;
  MapFolder folder;
  std::string map = PixelPattern(1000, 3);
  std::string shared = PixelPattern(600, 4);
  DdsFixture() {
    folder.Write("level.map", map);
    folder.WriteShared(shared);
  }
  // A DDS file of `length` bytes; its body is the bytes from 128 on.
  QString Dds(int64_t length) const {
    std::string bytes = PixelPattern(length, 9);
    if (length >= 4) bytes.replace(0, 4, "DDS ");
    return folder.Write("image.dds", bytes);
  }
  // The request for an entry with these values; the map is written with them first, as the
  // window read them, and stamped as the model read it.
  BitmapOps::InjectRequest Request(QString dds, bool internal, int32_t offset, int32_t size) {
    // Keeps the flags in step with the target: high byte clear for pixel data in the map, set for
    // bitmaps.map.
    const auto flags = static_cast<int16_t>(internal ? 0x0000 : 0x0100);
    // Patches the member and not a copy, so that `map` stays the expected content of level.map for
    // the checks after the injection.
    PutInt32(map, kEntry + 24, offset);
    PutInt32(map, kEntry + 28, size);
    PutInt16(map, kEntry + 14, flags);
    const QString path = folder.Write("level.map", map);
    // The index offset is whatever the pattern holds at byte 16. It only has to match the file, as
    // this map has no real index. The stamp is taken after the write above and so belongs to the
    // patched map.
    return {fw::FileRef(std::move(dds)), internal,
            {fw::FileRef(path), GetInt32(map, 16), kEntry, {flags, offset, size}, StampOf(path)}};
  }
};

TEST(InjectDds, WritesTheBodyOverThePixelData) {
  struct Case {
    const char* name;
    int64_t ddsLength;
    bool internal;
    int32_t offset;
    int32_t size;
  };
  // Covers both targets and the limits that are still accepted. A body of 10 bytes at 100 replaces
  // 100 to 109 and leaves the rest of the 64 alone, and 40 bytes at 560 end exactly at 600, the
  // length of bitmaps.map.
  const Case cases[] = {
      {"exactly Size, into bitmaps.map", 128 + 64, false, 100, 64},
      {"exactly Size, into the map", 128 + 64, true, 300, 64},
      {"shorter than Size", 128 + 10, false, 100, 64},
      {"empty body", 128, true, 300, 64},
      {"file shorter than 128 bytes", 100, false, 100, 64},
      {"body up to the end of the file", 128 + 40, false, 560, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdsFixture fx;
    const QString dds = fx.Dds(c.ddsLength);
    const BitmapOps::InjectResult result =
        BitmapOps::InjectDds(fx.Request(dds, c.internal, c.offset, c.size));
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.failure, "");
    // Only a write into the map gives the map a new stamp.
    EXPECT_EQ(result.mapStamp, c.internal ? std::optional(StampOf(fx.folder.Path("level.map")))
                                          : std::nullopt);

    std::string target = c.internal ? fx.map : fx.shared;
    // Without a body the target must stay as it was, and the injection still counts as done. The
    // case "empty body" goes into the map, so it expects a stamp even though no byte is replaced.
    if (c.ddsLength > 128) {
      const std::string body = ReadFile(dds).substr(128);
      target.replace(static_cast<size_t>(c.offset), body.size(), body);
    }
    EXPECT_EQ(fx.folder.Read(c.internal ? "level.map" : "bitmaps.map"), target);
    // The file that was not the target must be unchanged.
    EXPECT_EQ(fx.folder.Read(c.internal ? "bitmaps.map" : "level.map"),
              c.internal ? fx.shared : fx.map);
  }
}

TEST(InjectDds, RefusesWhatItCannotWriteWhole) {
  struct Case {
    const char* name;
    int64_t ddsLength;
    bool internal;
    int32_t offset;
    int32_t size;
    const char* says;
  };
  // Each case lies just beyond a limit or has a negative value. A body of 64 bytes at 537 would
  // end at 601 in a file of 600, and a single byte at 1000 is already outside the map. A negative
  // Size is refused even when there is no body to write.
  const Case cases[] = {
      {"one byte longer than Size", 128 + 65, false, 100, 64, "(65 bytes) are longer than the bitmap's (64 bytes)"},
      {"negative Size", 128, true, 300, -16, "the bitmap's size (-16) is invalid"},
      {"negative Size, file shorter than 128 bytes", 20, true, 300, -1,
       "the bitmap's size (-1) is invalid"},
      {"negative offset", 128 + 8, true, -8, 64, "offset (-8) is negative"},
      {"past the end of bitmaps.map", 128 + 64, false, 600 - 63, 64, "past the end of bitmaps.map (600 bytes)"},
      {"past the end of the map", 128 + 1, true, 1000, 64, "past the end of level.map (1000 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdsFixture fx;
    const QString dds = fx.Dds(c.ddsLength);
    const std::string refusal =
        BitmapOps::InjectDds(fx.Request(dds, c.internal, c.offset, c.size)).refusal;
    EXPECT_THAT(refusal, HasSubstr(c.says));
    EXPECT_THAT(refusal, EndsWith(". Nothing was written."));
    // `fx.map` holds the entry's values that Request wrote, so this compares with the map as the
    // injection found it.
    EXPECT_EQ(fx.folder.Read("level.map"), fx.map);
    EXPECT_EQ(fx.folder.Read("bitmaps.map"), fx.shared);
  }
}

TEST(InjectDds, MissingFilesAreNeitherWrittenNorCreated) {
  {
    SCOPED_TRACE("no bitmaps.map");
    DdsFixture fx;
    const QString dds = fx.Dds(128 + 4);
    ASSERT_TRUE(QFile::remove(fx.folder.Path("bitmaps.map")));
    // Only the fact of a refusal is checked, not its text. The listing below shows that the write
    // did not create bitmaps.map.
    EXPECT_TRUE(BitmapOps::InjectDds(fx.Request(dds, false, 0, 64)).Refused());
    EXPECT_EQ(fx.folder.Entries(), QStringList({"image.dds", "level.map"}));
    EXPECT_EQ(fx.folder.Read("level.map"), fx.map);
  }
  {
    SCOPED_TRACE("no DDS file");
    DdsFixture fx;
    // Request writes level.map but not the DDS file, so the path stays missing until the injection
    // tries to open it.
    EXPECT_EQ(BitmapOps::InjectDds(fx.Request(fx.folder.Path("gone.dds"), true, 0, 64)).refusal,
              "Cannot open gone.dds for reading: No such file or directory. Nothing was written.");
    EXPECT_EQ(fx.folder.Entries(), QStringList({"bitmaps.map", "level.map"}));
    EXPECT_EQ(fx.folder.Read("level.map"), fx.map);
  }
}

TEST(InjectDds, AfterAnInternalizationWritesIntoTheMap) {
  Fixture fx;
  // Kept from before the internalization: its offsets are the old ones, and the injection request
  // below is worked out from them.
  const auto r = fx.Request(0);
  const int32_t v = Done(BitmapOps::Internalize(r));
  const std::string before = fx.Map();

  std::string dds(128, 'h');
  dds += PixelPattern(64, 11);
  const QString ddsPath = fx.folder.Write("new.dds", dds);
  const int32_t s = r.entry.PixelSize;
  // Derives the new request without reading the map again. The index and the entry have moved by
  // the 64 inserted bytes, PixelOffset is the returned insertion offset, and Flags 0x0100 & 0xFF
  // gives 0. The stamp must be taken anew, since the internalization changed the map.
  const BitmapOps::InjectRequest inject{
      fw::FileRef(ddsPath), true,
      {fw::FileRef(fx.mapPath), r.indexOffset + s, r.entryOffset + s,
       {static_cast<int16_t>(r.entry.Flags & 0xFF), v, s}, StampOf(fx.mapPath)}};
  const BitmapOps::InjectResult result = BitmapOps::InjectDds(inject);
  EXPECT_EQ(result.refusal, "");
  EXPECT_EQ(result.failure, "");
  EXPECT_EQ(result.mapStamp, StampOf(fx.mapPath)) << "the map as written";

  std::string expected = before;
  // Exactly the 64 inserted bytes are replaced and the map keeps its length. The 128 header bytes
  // of the DDS file are not written.
  expected.replace(static_cast<size_t>(v), 64, dds.substr(128));
  EXPECT_EQ(fx.Map(), expected);
  // The entry now has its own copy in the map, so the source data in bitmaps.map must not change
  // with it.
  EXPECT_EQ(fx.folder.Read("bitmaps.map"), fx.shared);
}

}  // namespace
