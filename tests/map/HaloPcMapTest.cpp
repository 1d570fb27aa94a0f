/*
 * Checks how a HaloPcMap reads a map file into its model: header, tag index, names and look-up
 * table. Most tests build the bytes in memory, let the fixture's Open put them on disk and load
 * them, then compare the model with the offsets the builder worked out. Some then change, remove
 * or damage level.map and call Reload, to see what a second read replaces and what a failed one
 * leaves behind. Where a test calls LoadMap itself, the scripted dialog must get its answer first.
 * One rule runs through the numbers: Magic is MapMagic minus TagOffset, and a file offset is an
 * address minus Magic.
 */
#include "map/HaloPcMap.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <limits>

#include "framework/AtomicStream.h"
#include "framework/Errors.h"
#include "framework/FileType.h"
#include "map/FileTypes1.h"
#include "MapFixture.h"
#include "support/Deadline.h"
#include "support/FileState.h"

using testsupport::BuiltMap;
using testsupport::GetInt32;
using testsupport::MapBuilder;
using testsupport::PutInt32;
using testsupport::TagShape;

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Gives the names in TagCache order, which is index order in the file. SortedPaths holds the same
// names sorted, so comparing both tells a wrong read from a wrong sort.
std::vector<std::string> Names(const HaloPcMap& map) {
  std::vector<std::string> out;
  for (const Tag& t : map.TagCache) out.push_back(t.Name);
  return out;
}

// Sets the first class and the name and leaves the rest of the shape at its defaults. The tests
// use it for tags that the model must pass over.
TagShape Other(const std::string& class1, const std::string& name) {
  TagShape t;
  t.class1 = class1;
  t.name = name;
  return t;
}

// The index header takes 40 bytes, so TagOffset is 100 + 40 = 140 and Magic is 8 - 140 = -132.
// Address 8 then lies at 8 + 132 = 140 and address 40 at 172. These literals are written out by
// hand, so the test does not lean on the builder's own arithmetic.
TEST_F(MapTest, TranslatesAddressesBeforeAndAfterAnInsertion) {
  auto map = Open(TinyMap());
  EXPECT_EQ(map->IndexOffset, 100);
  EXPECT_EQ(map->MapMagic, 8);
  EXPECT_EQ(map->TagCount, 2);
  EXPECT_EQ(map->TagOffset, 140);
  EXPECT_EQ(map->Magic, -132);
  ASSERT_EQ(map->TagCache.size(), 2u);
  EXPECT_EQ(map->TagCache[0].Offset, 140) << "address 8 is entry 0";
  EXPECT_EQ(map->TagCache[1].Offset, 172) << "address 40 is entry 1";
  EXPECT_EQ(map->TagCache[0].NameOffset, 204);
  // The identifier is a signed 32-bit value. With its top bit set it reads as a negative number
  // and must be kept as such.
  EXPECT_EQ(map->TagCache[0].ident, static_cast<int32_t>(0x80000001u));
  EXPECT_LT(map->TagCache[0].ident, 0);
  EXPECT_EQ(map->TagCache[1].ident, 7);

  // The 64 inserted bytes move the index, while MapMagic and the addresses stay as they were.
  // Magic alone takes up the shift: 8 - 204 = -196, so address 8 now leads to 204. The second name
  // moves from 210 to 274.
  Rewrite(InsertAtVertOffset(TinyMap(), 64));
  map->Reload();
  EXPECT_EQ(map->IndexOffset, 164);
  EXPECT_EQ(map->TagOffset, 204);
  EXPECT_EQ(map->Magic, -196);
  EXPECT_EQ(map->MapMagic, 8);
  ASSERT_EQ(map->TagCache.size(), 2u);
  EXPECT_EQ(map->TagCache[0].Offset, 204);
  EXPECT_EQ(map->TagCache[1].Offset, 236);
  EXPECT_EQ(map->TagCache[1].NameOffset, 274);
  EXPECT_EQ(map->SortedPaths, (std::vector<std::string>{"alpha", "beta"}));
}

// Offsets are computed modulo 2^32. With MapMagic at kMin, subtracting TagOffset passes below the
// range and Magic comes out positive. With kMax, an address a little way into the index has
// already wrapped to a negative number. Subtracting Magic must still give back the true offset, so
// the arithmetic must not depend on signed overflow, which C++ leaves undefined.
TEST_F(MapTest, TranslatesWithWrapAroundOverTheWholeRange) {
  for (const int32_t mapMagic : {0x40440028, 8, 0, -1, kMax, kMin, 0x7FFFFFF0, kMin + 16}) {
    SCOPED_TRACE(mapMagic);
    const BuiltMap m = MapBuilder()
                           .MapMagic(mapMagic)
                           .AddBitmap("first")
                           .Add(Other("snd!", "noise"))
                           .AddBitmap("second", 2)
                           .Build();
    auto map = Open(m.bytes);
    EXPECT_EQ(map->Magic, m.magic);
    EXPECT_EQ(map->TagOffset, m.indexOffset + 40);
    ASSERT_EQ(Names(*map), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(map->TagCache[0].NameOffset, m.nameOffset[0]);
    EXPECT_EQ(map->TagCache[0].Offset, m.dataOffset[0]);
    // The builder counts all three tags, the model just the two bitmaps. Position 1 in TagCache is
    // therefore position 2 in the builder's arrays.
    EXPECT_EQ(map->TagCache[1].NameOffset, m.nameOffset[2]);
    EXPECT_EQ(map->TagCache[1].Offset, m.dataOffset[2]);
  }
}

// The comparison is exact: another letter case, the reversed code or a three-letter class does not
// match, and "bitm" as second or third class does not count. TagCount still gives the number from
// the header, 6, though two tags are kept.
TEST_F(MapTest, KeepsOnlyTagsWhoseFirstClassIsBitm) {
  auto entry = [](std::string c1, std::string c2, std::string c3, std::string name) {
    TagShape t;
    t.class1 = std::move(c1);
    t.class2 = std::move(c2);
    t.class3 = std::move(c3);
    t.name = std::move(name);
    return t;
  };
  const BuiltMap m = MapBuilder()
                         .Add(entry("bitm", "\xff\xff\xff\xff", "\xff\xff\xff\xff", "keep1"))
                         .Add(entry("snd!", "bitm", "bitm", "second-class"))
                         .Add(entry("BITM", "abcd", "wxyz", "upper-case"))
                         .Add(entry("mtib", "abcd", "wxyz", "backwards"))
                         .Add(entry("bitm", "abcd", "wxyz", "keep2"))
                         .Add(entry("bit", "", "", "short"))
                         .Build();
  // In the file the class code is stored backwards.
  EXPECT_EQ(m.bytes.substr(static_cast<size_t>(m.indexOffset + 40), 4), "\x6D\x74\x69\x62");

  auto map = Open(m.bytes);
  EXPECT_EQ(map->TagCount, 6);
  ASSERT_EQ(Names(*map), (std::vector<std::string>{"keep1", "keep2"}));
  const Tag& keep2 = map->TagCache[1];
  EXPECT_EQ(keep2.Class1, "bitm");
  EXPECT_EQ(keep2.Class2, "abcd");
  EXPECT_EQ(keep2.Class3, "wxyz");
  // A class of four 0xFF bytes is kept as those four bytes, not turned into an empty string.
  EXPECT_EQ(map->TagCache[0].Class2, "\xff\xff\xff\xff");
  EXPECT_EQ(map->TagByName->size(), 2u);
  // FindTag returns the address of the element inside TagCache, not a copy. Such a pointer is good
  // until the vector changes, as it does on a reload.
  EXPECT_EQ(map->FindTag("bitm:keep2"), &keep2);
  EXPECT_EQ(map->FindTag("bitm:second-class"), nullptr);
  EXPECT_EQ(map->FindTag("snd!:second-class"), nullptr);
}

TEST_F(MapTest, NamesAreTakenByteForByteAndSorted) {
  // All four bytes are 0x80 or above. A comparison through signed char would see them as negative
  // and sort this name before the ASCII ones.
  const std::string high = "\x80\xc3\xa9\xff";
  const BuiltMap m = MapBuilder()
                         .AddBitmap("levels\\b")
                         .AddBitmap(high)
                         .AddBitmap("")
                         .AddBitmap("Levels\\a")
                         .AddBitmap("levels\\a b")
                         .Build();
  auto map = Open(m.bytes);
  EXPECT_EQ(Names(*map), (std::vector<std::string>{"levels\\b", high, "", "Levels\\a", "levels\\a b"}));
  // Bytes compare as unsigned: 128 to 255 sort after every ASCII letter.
  EXPECT_EQ(map->SortedPaths,
            (std::vector<std::string>{"", "Levels\\a", "levels\\a b", "levels\\b", high}));
  // An empty name is a valid name: its key is the bare prefix "bitm:", and it finds the third tag.
  EXPECT_EQ(map->FindTag("bitm:"), &map->TagCache[2]);
  EXPECT_EQ(map->FindTag("bitm:" + high), &map->TagCache[1]);
  EXPECT_EQ(map->FindTag("bitm:levels\\A"), nullptr) << "keys regard letter case";
}

// The table maps a key to a position in TagCache, and a later equal key overwrites the earlier
// one. "same" is stored as 0, then as 2, so the table has two keys for three tags. The first tag
// can still be reached through TagCache.
TEST_F(MapTest, EqualNamesListTwiceAndLeadToTheLaterTag) {
  const BuiltMap m = MapBuilder().AddBitmap("same", 1).AddBitmap("other").AddBitmap("same", 3).Build();
  auto map = Open(m.bytes);
  EXPECT_EQ(map->SortedPaths, (std::vector<std::string>{"other", "same", "same"}));
  EXPECT_EQ(map->TagCache.size(), 3u);
  EXPECT_EQ(map->TagByName->size(), 2u);
  EXPECT_EQ(map->TagByName->at("bitm:same"), 2);
  ASSERT_NE(map->FindTag("bitm:same"), nullptr);
  EXPECT_EQ(map->FindTag("bitm:same")->Offset, m.dataOffset[2]);
}

TEST_F(MapTest, NameRunningToTheEndOfTheFileEndsThere) {
  const BuiltMap m = MapBuilder().AddBitmap("first").AddBitmap("abcdef").Build();
  // Cut the file inside the last name: tag data lie beyond, but the model reads none of them.
  auto map = Open(m.bytes.substr(0, static_cast<size_t>(m.nameOffset[1] + 3)));
  EXPECT_EQ(Names(*map), (std::vector<std::string>{"first", "abc"}));
  // The tag's data offset now lies past the end of the shortened file. It is translated but not
  // read, so it raises no error.
  EXPECT_EQ(map->TagCache[1].Offset, m.dataOffset[1]);
}

// The count is signed, and a value below zero must not turn into a huge unsigned loop bound. The
// read still counts as complete.
TEST_F(MapTest, CountsOfZeroOrLessReadNoEntries) {
  for (const int32_t count : {0, -1, kMin}) {
    SCOPED_TRACE(count);
    const BuiltMap m = MapBuilder().AddBitmap("never").TagCount(count).Build();
    auto map = Open(m.bytes);
    EXPECT_EQ(map->TagCount, count);
    EXPECT_EQ(map->IndexOffset, m.indexOffset);
    EXPECT_TRUE(map->TagCache.empty());
    EXPECT_TRUE(map->SortedPaths.empty());
    // An empty table differs from a null one: null means that no read has completed on this model
    // yet.
    ASSERT_NE(map->TagByName, nullptr);
    EXPECT_TRUE(map->TagByName->empty());
  }
}

// An index at the very end of the file, every entry a bitmap tag named "tag" (stored in front).
std::string IndexAtTheEnd(int32_t entries, int32_t tagCount, int32_t extra) {
  // The 104 bytes are the index at 64 plus its 40-byte header; each entry adds 32. Filling with
  // 0x55 rather than zero keeps leftover bytes from passing for an empty name or a null pointer.
  std::string b(static_cast<size_t>(104 + 32 * entries + extra), '\x55');
  PutInt32(b, 16, 64);  // IndexOffset; TagOffset 104; MapMagic 0 so Magic -104
  PutInt32(b, 64, 0);
  PutInt32(b, 76, tagCount);
  // The explicit length keeps the terminating zero byte, which a string made from the bare literal
  // would lose. Without it the name would run on into the filler.
  b.replace(32, 4, std::string("tag\0", 4));
  for (int32_t i = 0; i < entries; ++i) {
    const size_t e = static_cast<size_t>(104 + 32 * i);
    b.replace(e, 4, "mtib");
    // The name address is its file offset plus Magic: 32 - 104 = -72, which translates back to 32,
    // in front of the index.
    PutInt32(b, static_cast<int64_t>(e) + 16, 32 - 104);
    // The data address is simply the entry's number, so entry 4 gets Offset 4 + 104 = 108. Since
    // all entries share one name, this is what tells them apart.
    PutInt32(b, static_cast<int64_t>(e) + 20, i);
  }
  return b;
}

// Entries are read up to the smaller of the header's count and the number of whole entries that
// fit. With 31 spare bytes a sixth entry of 32 does not fit, so five are read; a count of 4 stops
// at four even though a fifth is there.
TEST_F(MapTest, CountIsBoundedByTheEntriesTheFileHolds) {
  struct Case {
    int32_t tagCount;
    int32_t extraBytes;  // after the last whole entry
    size_t expectedTags;
  };
  const Case cases[] = {
      {kMax, 0, 5}, {kMax, 31, 5}, {6, 0, 5}, {5, 12, 5}, {4, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tagCount << " +" << c.extraBytes);
    auto map = Open(IndexAtTheEnd(5, c.tagCount, c.extraBytes));
    EXPECT_EQ(map->TagCount, c.tagCount);
    EXPECT_EQ(map->TagCache.size(), c.expectedTags);
    // All the tags have the same key, so the table points to the last one read.
    EXPECT_EQ(map->TagByName->at("bitm:tag"), static_cast<int32_t>(c.expectedTags) - 1);
    EXPECT_EQ(map->TagCache.back().Offset, static_cast<int32_t>(c.expectedTags) - 1 + 104);
  }
  // A file that ends inside the index header holds no entries at all.
  std::string cut = IndexAtTheEnd(5, 5, 0);
  // The count at 76 can still be read and says 5, but entries would begin at 104, past the end at
  // 100. The room left is then negative and must count as none.
  cut.resize(100);
  auto map = Open(cut);
  EXPECT_TRUE(map->TagCache.empty());
  ASSERT_NE(map->TagByName, nullptr);
}

TEST_F(MapTest, CancelLeavesTheModelEmpty) {
  const int registered = fw::FileTypeRegistry::Count();
  bool mapTypeRegisteredWhileOpen = false;
  // Looks up the type from inside the dialog call, because a registration made after the dialog
  // returned would come too late for its filter.
  dialogs_->whileOpen = [&] { mapTypeRegisteredWhileOpen = fw::FileTypeRegistry::Find("map") != nullptr; };
  dialogs_->AnswerOpen(std::nullopt);
  HaloPcMap map;
  map.LoadMap();
  EXPECT_FALSE(map.f.has_value());
  EXPECT_TRUE(map.TagCache.empty());
  EXPECT_TRUE(map.SortedPaths.empty());
  // With no read done there is no table, and the FindTag call below must cope with null.
  EXPECT_EQ(map.TagByName, nullptr);
  EXPECT_EQ(map.FindTag("bitm:"), nullptr);
  EXPECT_FALSE(map.Stamp.has_value());
  EXPECT_TRUE(mapTypeRegisteredWhileOpen);

  // Every open asks with the same "map" filter; the type stays registered once.
  HaloPcMap again;
  again.LoadMap();
  EXPECT_EQ(dialogs_->openFilters, QStringList({"map", "map"}));
  EXPECT_EQ(fw::FileTypeRegistry::Count(), registered);
}

TEST_F(MapTest, ReloadReadsTheChangedFileAfresh) {
  const BuiltMap m = MapBuilder()
                         .AddBitmap("levels\\c", 2)
                         .Add(Other("scnr", "levels\\scenario"))
                         .AddBitmap("levels\\a")
                         .Add(Other("snd!", "levels\\a"))
                         .AddBitmap("levels\\b", 3)
                         .Build();
  auto map = Open(m.bytes);
  // A copy of the whole model, since Reload overwrites the fields in place.
  const HaloPcMap before = *map;
  const auto previousTable = map->TagByName;
  const fw::FileRef file = *map->f;
  ASSERT_TRUE(map->Stamp.has_value());
  EXPECT_EQ(*map->Stamp, testsupport::StampOf(file.Path())) << "the file as read";

  const std::string changed = InsertAtVertOffset(m.bytes, 64);
  // This swaps in another file under the same name, so the inode changes too. The stamp must
  // follow the file that was actually read.
  testsupport::ReplaceFile(file.Path(), changed);
  map->Reload();
  EXPECT_EQ(map->f, file);
  EXPECT_EQ(map->Stamp, testsupport::StampOf(file.Path())) << "the new file";
  EXPECT_NE(map->Stamp->inode, before.Stamp->inode);
  EXPECT_EQ(dialogs_->openFilters.size(), 1) << "no dialog";
  EXPECT_EQ(map->IndexOffset, before.IndexOffset + 64);
  // Magic falls by as much as the index rises, because MapMagic stays the same. That is why every
  // translated offset below grows by 64.
  EXPECT_EQ(map->Magic, before.Magic - 64);
  EXPECT_EQ(map->MapMagic, before.MapMagic);
  EXPECT_EQ(map->TagCount, before.TagCount);
  EXPECT_EQ(map->SortedPaths, before.SortedPaths);
  ASSERT_EQ(map->TagCache.size(), before.TagCache.size());
  for (size_t i = 0; i < before.TagCache.size(); ++i) {
    SCOPED_TRACE(i);
    const Tag& now = map->TagCache[i];
    const Tag& was = before.TagCache[i];
    EXPECT_EQ(now.Name, was.Name);
    EXPECT_EQ(now.ident, was.ident);
    EXPECT_EQ(now.NameOffset, was.NameOffset + 64);
    EXPECT_EQ(now.Offset, was.Offset + 64);
    EXPECT_EQ(map->FindTag("bitm:" + was.Name), &now);
  }
  // Reload makes a new table instead of refilling the old one. Whoever still holds the old one
  // sees it unchanged.
  EXPECT_NE(map->TagByName, previousTable);
  EXPECT_EQ(*map->TagByName, *previousTable);

  // A second reload of the same file reads the same model, nothing doubled.
  map->Reload();
  EXPECT_EQ(map->TagCache.size(), before.TagCache.size());
  EXPECT_EQ(map->SortedPaths, before.SortedPaths);
}

TEST_F(MapTest, FileThatCannotBeOpened) {
  dialogs_->AnswerOpen(fw::FileRef(dir_.Path("gone.map")));
  HaloPcMap fresh;
  EXPECT_THROW(fresh.LoadMap(), fw::IOError);
  // The chosen file is recorded before it is opened, so f can be set while the model has no table
  // and no stamp.
  EXPECT_EQ(fresh.f, fw::FileRef(dir_.Path("gone.map")));
  EXPECT_EQ(fresh.TagByName, nullptr);
  EXPECT_FALSE(fresh.Stamp.has_value());

  // Reload of a file that went away leaves the model as it was.
  auto map = Open(MapBuilder().AddBitmap("kept").Build().bytes);
  const auto table = map->TagByName;
  const auto stamp = map->Stamp;
  ASSERT_TRUE(QFile::remove(dir_.Path("level.map")));
  // The open fails before the model is cleared, so tags, table and stamp all survive. Damage found
  // later, during the read, does clear the tags and the stamp, as the test of damaged maps shows.
  EXPECT_THROW(map->Reload(), fw::IOError);
  EXPECT_EQ(Names(*map), std::vector<std::string>{"kept"});
  EXPECT_EQ(map->SortedPaths, std::vector<std::string>{"kept"});
  EXPECT_EQ(map->TagByName, table);
  EXPECT_EQ(map->Stamp, stamp);
}

// Opening a FIFO for reading normally blocks until some process opens it for writing. The check
// for a regular file must therefore come without such a wait, and the deadline turns a hang into a
// failure.
TEST_F(MapTest, AFifoChosenAsTheMapIsRefusedAtOnce) {
  const QString fifo = dir_.Path("pipe.map");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  dialogs_->AnswerOpen(fw::FileRef(fifo));
  HaloPcMap map;
  const std::string text = testsupport::WithinDeadline(fifo, [&] {
    try {
      map.LoadMap();
    } catch (const fw::IOError& e) {
      return std::string(e.what());
    }
    return std::string("opened");
  });
  EXPECT_EQ(text, "Cannot open pipe.map: it is not a regular file");
  EXPECT_EQ(map.TagByName, nullptr);
}

TEST_F(MapTest, OpeningRemovesTheStaleTemporaryFileOfAKilledRewriteAndNoOther) {
  const std::string bytes = MapBuilder().AddBitmap("kept").Build().bytes;
  const QString stale = fw::AtomicStream::TemporaryName("level.map");
  // Each name misses the temporary file's name by one part: the middle word, the leading dot, an
  // added suffix or the map's name. Removal by a loose pattern would delete one of these.
  const QStringList others = {".level.map.saving", "level.map.brackenwolde-saving",
                              ".level.map.brackenwolde-saving.old", ".other.map.brackenwolde-saving"};
  dir_.Write(stale, bytes + "new contents, never renamed");
  for (const QString& name : others) dir_.Write(name, "the user's");
  auto map = Open(bytes);
  EXPECT_EQ(Names(*map), std::vector<std::string>{"kept"});
  QStringList expected = others;
  expected << "level.map";
  expected.sort();
  EXPECT_EQ(dir_.Entries(), expected);
  for (const QString& name : others) EXPECT_EQ(dir_.Read(name), "the user's");

  // A reload reads the same map again and removes nothing.
  dir_.Write(stale, "a rewrite under way");
  map->Reload();
  EXPECT_TRUE(dir_.Entries().contains(stale));

  // Nor does an open while a rewrite holds the map's lock: the file may be that rewrite's.
  {
    // The block keeps the atomic stream, and with it the lock, alive during the second open.
    // LoadMap still succeeds then, but leaves the temporary file alone; once the block ends, the
    // next open removes it.
    const auto rewrite = fw::FileRef(dir_.Path("level.map")).OpenAtomic();
    dir_.Write(stale, "a rewrite under way");
    dialogs_->AnswerOpen(fw::FileRef(dir_.Path("level.map")));
    HaloPcMap during;
    during.LoadMap();
    EXPECT_EQ(dir_.Read(stale), "a rewrite under way");
  }
  dialogs_->AnswerOpen(fw::FileRef(dir_.Path("level.map")));
  HaloPcMap after;
  after.LoadMap();
  EXPECT_FALSE(dir_.Entries().contains(stale));
}

TEST_F(MapTest, DamagedMapsRaiseAClearErrorAndKeepWhatWasRead) {
  // Three bitmap tags, in the index out of name order, with another class among them.
  const BuiltMap m = MapBuilder()
                         .AddBitmap("b")
                         .Add(Other("snd!", "x"))
                         .AddBitmap("a")
                         .AddBitmap("c")
                         .Build();
  const int64_t length = static_cast<int64_t>(m.bytes.size());
  const int64_t entry0 = m.indexOffset + 40;
  // Points the name of one index entry at a chosen file offset. The name address sits 16 bytes
  // into the 32-byte entry, and adding Magic turns the offset into an address. The tag number
  // counts entries of all classes, so 2 is "a" and 3 is "c".
  const auto nameAt = [&](int tag, int64_t fileOffset) {
    std::string b = m.bytes;
    PutInt32(b, entry0 + 32 * tag + 16, static_cast<int32_t>(fileOffset + m.magic));
    return b;
  };
  const auto cut = [&](int64_t size) { return m.bytes.substr(0, static_cast<size_t>(size)); };
  const auto with = [&](int64_t at, int32_t v) {
    std::string b = m.bytes;
    PutInt32(b, at, v);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    // Offsets are shown as unsigned 32-bit numbers: -128 appears as 2^32 - 128 = 4294967168.
    std::string offset;  // as the message shows it
    std::vector<std::string> kept;
  };
  // The reported offset is where the failing read starts, not where the file ends: a file of 18
  // bytes fails at 16, since the four-byte value there is incomplete. The kept names are the
  // bitmaps read before the failure. A name starting exactly at the end is an error, while one
  // that starts inside the file may run up to the end.
  const std::vector<Case> cases = {
      {"header cut short", cut(10), "16", {}},
      {"header cut inside IndexOffset", cut(18), "16", {}},
      {"index past the end", with(16, static_cast<int32_t>(length + 100)),
       std::to_string(length + 100), {}},
      {"index at a negative offset", with(16, -128), "4294967168", {}},
      {"index header cut short", cut(m.indexOffset + 14), std::to_string(m.indexOffset + 12), {}},
      {"index cut after two entries, names beyond", cut(entry0 + 64), std::to_string(m.nameOffset[0]), {}},
      {"name past the end", nameAt(2, length + 5), std::to_string(length + 5), {"b"}},
      {"name right at the end", nameAt(3, length), std::to_string(length), {"b", "a"}},
      {"name at a negative offset", nameAt(3, -1), "4294967295", {"b", "a"}},
      // The entries past the real ones are names and zeroed tag data: the first such entry's
      // name pointer is 0, which translates to -Magic, in front of the file.
      {"huge count over what follows the index", with(m.indexOffset + 12, kMax),
       std::to_string(static_cast<uint32_t>(-m.magic)), {"b", "a", "c"}},
  };
  // The last case needs this: with a positive Magic, address 0 translates to a negative offset,
  // which shows as a large unsigned number.
  ASSERT_GT(m.magic, 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto map = Open(m.bytes);
    // Each case starts from a good read, so there is a complete table that the failing reload
    // could wrongly replace.
    const auto table = map->TagByName;
    ASSERT_EQ(map->SortedPaths, (std::vector<std::string>{"a", "b", "c"}));

    Rewrite(c.bytes);
    const std::string expected = "level.map is damaged: a read at offset " + c.offset +
                                 " lies outside the file (" + std::to_string(c.bytes.size()) +
                                 " bytes)";
    try {
      map->Reload();
      ADD_FAILURE() << "no error";
    } catch (const fw::DamagedFileError& e) {
      EXPECT_EQ(e.what(), expected);
    }
    EXPECT_EQ(Names(*map), c.kept);
    // Names are appended while reading and sorted after the last entry. A failure in between
    // leaves index order, such as "b", "a".
    EXPECT_EQ(map->SortedPaths, c.kept) << "left as appended, unsorted";
    EXPECT_EQ(map->TagByName, table) << "the previous table stays";
    EXPECT_FALSE(map->Stamp.has_value()) << "a model read part-way matches no file";
    // IndexOffset fills bytes 16 to 19, so the two shortest files cannot supply it.
    if (c.bytes.size() >= 20) {
      EXPECT_EQ(map->IndexOffset, GetInt32(c.bytes, 16));
    }

    // The stale table may name positions TagCache no longer has: a look-up never reaches them.
    for (const char* name : {"a", "b", "c"}) {
      const Tag* tag = map->FindTag(std::string("bitm:") + name);
      const size_t position = static_cast<size_t>(table->at(std::string("bitm:") + name));
      // The old table has b at 0, a at 1 and c at 2. When just "b" was kept, positions 1 and 2 are
      // past the end and the look-up must give null. Dropping that bounds check would read outside
      // the vector.
      EXPECT_EQ(tag, position < map->TagCache.size() ? &map->TagCache[position] : nullptr) << name;
    }

    // A first read that fails on a new model leaves it with its file and no table.
    dialogs_->AnswerOpen(fw::FileRef(dir_.Path("level.map")));
    HaloPcMap fresh;
    EXPECT_THROW(fresh.LoadMap(), fw::DamagedFileError);
    EXPECT_TRUE(fresh.f.has_value());
    EXPECT_EQ(fresh.TagByName, nullptr);
    EXPECT_EQ(fresh.FindTag("bitm:b"), nullptr);
    EXPECT_FALSE(fresh.Stamp.has_value());
  }
}

TEST(HaloPcMapReverse, ReversesBytes) {
  HaloPcMap map;
  // The explicit lengths let a zero byte be part of the text. The literal is split before "a"
  // because a hex escape takes in every hex digit that follows, and "a" is one.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"mtib", "bitm"},
      {"!dns", "snd!"},
      {std::string("\x00\xff\x80" "a", 4), std::string("a\x80\xff\x00", 4)},
      {"x", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(map.Reverse(in), out);
}

}  // namespace
