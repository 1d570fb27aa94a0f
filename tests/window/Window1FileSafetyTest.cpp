// Internalization and injection through the real window when the map changes behind its back,
// when another program holds a file, when a file cannot be opened, and what each message says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <cstring>
#include <functional>
#include <string>

#include "WindowFixture.h"
#include "framework/AtomicStream.h"
#include "framework/Errors.h"
#include "map/BitmapOps.h"
#include "support/FileState.h"
#include "support/InternalizeModel.h"
#include "support/MapBuilder.h"

using namespace testsupport;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::StartsWith;

namespace {

// Both texts are compared whole, so they rely on the map standing in the test folder as level.map,
// the name Map() reads back. They differ in the ending too: internalization says "changed",
// injection says "written".
const std::string kChangedIntern =
    "Cannot internalize this bitmap: level.map has changed on disk since it was opened; open it "
    "again. Nothing was changed.";
const std::string kChangedInject =
    "Cannot inject the DDS image: level.map has changed on disk since it was opened; open it "
    "again. Nothing was written.";

// A map whose tag "t" has four entries, beside a bitmaps.map of 256 bytes:
//   0: 64 bytes at 0 of bitmaps.map   1: in the map, 32 bytes at VertOffset + 16
//   2: 48 bytes at 100                 3: PixelSize -16 (damaged)
class FileSafetyTest : public WindowTest {
 protected:
  // The base class goes first because OpenPath and ChooseTag need its window. Both files must be
  // on disk before the map is opened, since the model loaded there is what the tests later make
  // stale.
  void SetUp() override {
    WindowTest::SetUp();
    TagShape tag;
    tag.name = "t";
    // The entries need this offset before Build() can report it as built.vertOffset, so it is
    // worked out by hand. Both must agree: the injection test expects entry 1's pixels at
    // built.vertOffset + 16.
    const int32_t vert = MapBuilder::kHeaderSize + 256;
    // Each triple is flags, offset and size. With 0x0100 the offset counts from the start of
    // bitmaps.map; with 0x0000 it counts from the start of the map.
    tag.bitmaps = {{0x0100, 0, 64}, {0x0000, vert + 16, 32}, {0x0100, 100, 48}, {0x0100, 0, -16}};
    // "other" is added first, so "t" is the tag with index 1. Entry(), InternalizeElsewhere and
    // entryListOffset[1] depend on that order.
    built = MapBuilder().AddBitmap("other", 1, 8).Add(tag).Build();
    mapPath = folder.WriteMap(built);
    folder.WriteShared(shared);
    OpenPath(mapPath);
    ChooseTag();
  }
  // The hook is static and would outlive the test. Clearing it here covers a test that leaves
  // early through a failed ASSERT while its hook is still set.
  void TearDown() override {
    fw::AtomicStream::SetFaultHook(nullptr);
    WindowTest::TearDown();
  }
  // The tag is found by its text, so the order of the list does not matter. A failed ASSERT here
  // leaves only this helper; the calling test goes on.
  void ChooseTag() {
    for (int i = 0; i < Tags().ListCount(); ++i) {
      if (Tags().List(i) == "t") Tags().SetListIndex(i);
    }
    ASSERT_EQ(Tags().Text(), "t");
  }
  void ChooseEntry(int row) { Entries().SetListIndex(row); }
  void ClickIntern() { Intern().ButtonWidget()->click(); }
  // Injects a DDS image whose body is `body`.
  void InjectBody(const std::string& body, const QString& name = "image.dds") {
    // The answer must be waiting before the button is pushed, because the dialog is asked during
    // the push. The 128 filler bytes take the place of the DDS header, and only what follows them
    // is expected in the target file.
    dialogs->AnswerOpen(fw::FileRef(folder.Write(name, std::string(128, 'd') + body)));
    Inject().Push();
  }
  int32_t Entry(int k) const { return built.EntryOffset(1, k); }
  std::string Map() const { return folder.Read("level.map"); }
  // Taking the messages also clears them, so each check sees only what was said since the previous
  // call.
  QStringList Said() {
    QStringList said = dialogs->messages;
    dialogs->messages.clear();
    return said;
  }

 public:
  // The files, which the table cases change through a reference to the test.
  MapFolder folder;
  // The map as first written. Tests change the file and not this copy, which serves both to
  // compare with and to restore from.
  BuiltMap built;
  std::string shared = PixelPattern(256, 5);
  QString mapPath;
};

// What another copy of the program does: reads the map and internalizes entry k.
void InternalizeElsewhere(const QString& mapPath, const BuiltMap& built, int k) {
  // The values are read from the file as it is now, and the stamp is taken now as well, so this
  // call works from a fresh model while the window still holds its old one.
  const int32_t e = built.EntryOffset(1, k);
  const std::string bytes = ReadFile(mapPath);
  const auto result = BitmapOps::Internalize(
      {fw::FileRef(mapPath), GetInt32(bytes, 16), e,
       {GetInt16(bytes, e + 14), GetInt32(bytes, e + 24), GetInt32(bytes, e + 28)},
       StampOf(mapPath)});
  // A refusal here would leave the map unchanged and make the test meaningless, so it is thrown
  // and fails the test at once.
  if (result.Refused()) throw std::runtime_error(result.refusal);
}

TEST_F(FileSafetyTest, ASecondCopyWithTheOldModelRefusesAfterTheFirstInternalized) {
  ChooseEntry(0);
  InternalizeElsewhere(mapPath, built, 0);
  const std::string once = Map();
  // The map grows by exactly the 64 bytes of entry 0. This proves the other copy really wrote
  // before the window is tried.
  ASSERT_EQ(once.size(), built.bytes.size() + 64);

  ClickIntern();
  EXPECT_EQ(Said(), QStringList({QString::fromStdString(kChangedIntern)}));
  EXPECT_TRUE(Map() == once) << "the header keeps the first copy's IndexOffset";
  // The click switched the button on, so the refusal has to switch it off again; the model fields
  // below must not move either.
  EXPECT_FALSE(Intern().Value());
  EXPECT_FALSE(window->Internal);
  EXPECT_EQ(window->Offset, 0);
  // The old position is kept although the inserted bytes moved the list in the file. That is why
  // acting on this model would hit the wrong place.
  EXPECT_EQ(window->CurrentReflexive->Offset, built.entryListOffset[1]);
  // For the window, entry 0 still lies in bitmaps.map, which nobody touched. The injection is
  // refused all the same, because the check is on the map that the entry was read from.
  InjectBody(PixelPattern(64, 1));
  EXPECT_EQ(Said(), QStringList({QString::fromStdString(kChangedInject)}));
  EXPECT_TRUE(Map() == once);
  EXPECT_EQ(folder.Read("bitmaps.map"), shared);

  // Opened again, the map is read as the first copy left it, and the window goes on.
  OpenPath(mapPath);
  // The 64 bytes were inserted ahead of the index, so its offset rises by 64.
  EXPECT_EQ(window->LoadedMap->IndexOffset, built.indexOffset + 64);
  ChooseTag();
  ChooseEntry(0);
  EXPECT_TRUE(window->Internal) << "internalized by the first copy";
  // Entry 0 is internal by now, so entry 2 is used to show that internalizing works again after
  // reopening.
  ChooseEntry(2);
  ClickIntern();
  EXPECT_EQ(Said(), QStringList({"successfully internalized"}));
}

TEST_F(FileSafetyTest, AMapReplacedOrEditedSinceItWasOpenedIsNotWritten) {
  struct Case {
    const char* name;
    std::function<void(FileSafetyTest&)> change;
  };
  // Both changes keep the length, and the first keeps the bytes as well. Comparing sizes would
  // miss both and comparing contents would miss the first, so the refusal has to rest on the
  // file's stamp.
  const Case cases[] = {
      {"replaced by a copy with the same bytes",
       [](FileSafetyTest& t) { ReplaceFile(t.mapPath, t.built.bytes); }},
      {"edited in place, the same length",
       [](FileSafetyTest& t) { EditInPlace(t.mapPath, t.built.vertOffset + 200, "edit"); }},
  };
  struct Act {
    const char* name;
    int entry;
    bool intern;
  };
  // Entry 0 sends the injection to bitmaps.map and entry 1 to the map itself. The stale map must
  // stop both.
  const Act acts[] = {{"internalize", 0, true},
                      {"inject into bitmaps.map", 0, false},
                      {"inject into the map", 1, false}};
  for (const Case& c : cases) {
    for (const Act& a : acts) {
      SCOPED_TRACE(std::string(c.name) + ", " + a.name);
      // An old time, so that any edit now gives the map a new one.
      SetModified(mapPath, 1000000000, 5);
      // The map is opened after its time is set back, so the model remembers the old time. The
      // change has to follow the opening, or the model would already include it.
      OpenPath(mapPath);
      ChooseTag();
      ChooseEntry(a.entry);
      c.change(*this);
      // Read after the change, since a refusal must leave the other program's edit in place and
      // not bring back the built bytes.
      const std::string changed = Map();
      if (a.intern) {
        ClickIntern();
        EXPECT_FALSE(Intern().Value()) << "\"Internalized?\" back off";
      } else {
        // 16 bytes fit both entry 0 (64) and entry 1 (32), so the size check cannot be what
        // refuses the image.
        InjectBody(PixelPattern(16, 2));
      }
      EXPECT_EQ(Said(), QStringList({QString::fromStdString(a.intern ? kChangedIntern
                                                                     : kChangedInject)}));
      EXPECT_TRUE(Map() == changed);
      EXPECT_EQ(folder.Read("bitmaps.map"), shared);
      // Puts the built map back for the next pass, which reopens it and so starts with a fresh
      // model.
      WriteFile(mapPath, built.bytes);
    }
  }
}

TEST_F(FileSafetyTest, AFileLockedByAnotherProgramIsRefusedAtOnce) {
  ChooseEntry(0);
  {
    // The lock lasts to the end of this block. The injection aims at bitmaps.map but must still
    // name level.map, because the map is locked for it too.
    const HeldLock lock(mapPath);  // another open file of the map, as another program has
    ClickIntern();
    InjectBody(PixelPattern(64, 1));
  }
  EXPECT_EQ(Said(), QStringList({"Cannot internalize this bitmap: another program is changing "
                                 "level.map. Nothing was changed.",
                                 "Cannot inject the DDS image: another program is changing "
                                 "level.map. Nothing was written."}));
  EXPECT_FALSE(Intern().Value());
  {
    // Now the map is free and only the target file is held, so the message has to name
    // bitmaps.map.
    const HeldLock lock(folder.Path("bitmaps.map"));
    InjectBody(PixelPattern(64, 1));
  }
  EXPECT_EQ(Said(), QStringList({"Cannot inject the DDS image: another program is changing "
                                 "bitmaps.map. Nothing was written."}));
  EXPECT_TRUE(Map() == built.bytes);
  EXPECT_EQ(folder.Read("bitmaps.map"), shared);

  // Let go, the same clicks go through.
  ClickIntern();
  EXPECT_EQ(Said(), QStringList({"successfully internalized"}));
}

// Each operation refreshes what the window knows of the map, so the next one in the same
// window passes: an injection into the map changes its modification time, an internalization
// replaces it.
TEST_F(FileSafetyTest, InjectionsAndInternalizationsFollowOneAnotherInOneWindow) {
  // From here, map and pixels are a model of the two files, updated by hand after each click and
  // compared only at the end. An error in any step therefore shows in the final comparison.
  const int32_t v = built.vertOffset;
  std::string map = built.bytes;
  std::string pixels = shared;

  ChooseEntry(1);  // in the map
  const std::string a = PixelPattern(32, 11);
  InjectBody(a);
  // Entry 1 already lies in the map, so its 32 bytes are overwritten in place at v + 16 and
  // nothing moves.
  map.replace(static_cast<size_t>(v + 16), 32, a);

  ChooseEntry(0);  // in bitmaps.map
  const std::string b = PixelPattern(64, 12);
  InjectBody(b);
  pixels.replace(0, 64, b);
  ClickIntern();
  // Internalizing copies what bitmaps.map holds at that moment. The inserted 64 bytes are
  // therefore b, just injected, and not the original pattern.
  map = Inserted(map, v, built.indexOffset, pixels.substr(0, 64), Entry(0));

  // Entry 0 now points into the map at v, so this injection changes the map and leaves pixels
  // alone.
  const std::string c = PixelPattern(64, 13);
  InjectBody(c);
  const std::string d = PixelPattern(40, 14);
  InjectBody(d);
  map.replace(static_cast<size_t>(v), 64, c);
  // d is shorter than the entry: bytes 0 to 39 become d, while bytes 40 to 63 keep what c put
  // there. The order of these two lines matters.
  map.replace(static_cast<size_t>(v), 40, d);

  ChooseEntry(2);
  ClickIntern();
  // The first insertion pushed everything behind it on by 64, so the insertion point, the index
  // and entry 2 are each taken 64 further on. The 48 bytes come from offset 100, which b did not
  // reach.
  map = Inserted(map, v + 64, built.indexOffset + 64, pixels.substr(100, 48), Entry(2) + 64);
  InjectBody(PixelPattern(48, 15));
  map.replace(static_cast<size_t>(v + 64), 48, PixelPattern(48, 15));

  // A successful injection says nothing, so four of them in a row and one more at the end add no
  // message to the two internalizations.
  EXPECT_EQ(Said(), QStringList({"successfully internalized", "successfully internalized"}));
  EXPECT_TRUE(Map() == map);
  EXPECT_EQ(folder.Read("bitmaps.map"), pixels);
  // The last write was an injection, which changes the file's time. The stamp must have been taken
  // again after it, or the next operation would be refused.
  EXPECT_EQ(window->LoadedMap->Stamp, StampOf(mapPath));
}

TEST_F(FileSafetyTest, AMapThatCannotBeReadAgainAfterTheInternalizationSaysItWasChanged) {
  const std::string damaged = "The pixel data were internalized and level.map was changed, but "
                              "it cannot be read again: level.map is damaged: a read at offset "
                              "16 lies outside the file (10 bytes).";
  for (const bool folderSyncFails : {false, true}) {
    SCOPED_TRACE(folderSyncFails ? "and its folder not synced" : "alone");
    WriteFile(mapPath, built.bytes);
    OpenPath(mapPath);
    ChooseTag();
    ChooseEntry(0);
    // Right after the new map is in place, something cuts it short.
    fw::AtomicStream::SetFaultHook([&](const char* stage) {
      // The hook is called at several named stages. At "folder" the new map has already taken its
      // name, so the cut hits the new file; done earlier, it would hit the one about to be
      // replaced.
      if (std::strcmp(stage, "folder") != 0) return;
      WriteFile(mapPath, built.bytes.substr(0, 10));
      // Throwing from the hook plays the part of a failed folder sync. Without the throw the
      // operation carries on and meets the damage only when it reads the map again.
      if (folderSyncFails) throw fw::IOError("injected fault");
    });
    ClickIntern();
    // Removed before the map is restored and injected into, so that no later save is cut short as
    // well.
    fw::AtomicStream::SetFaultHook(nullptr);
    const QStringList said = Said();
    ASSERT_EQ(said.size(), 1);
    if (folderSyncFails) {
      EXPECT_THAT(said[0].toStdString(),
                  AllOf(StartsWith("level.map was saved, but its folder could not be synced "
                                   "(injected fault)"),
                        EndsWith(" " + damaged)));
    } else {
      EXPECT_EQ(said[0].toStdString(), damaged);
    }
    // The window follows the map that was written; the model, read part-way, matches no file,
    // so nothing acts on it until the map is opened again.
    EXPECT_TRUE(window->Internal);
    EXPECT_TRUE(Intern().Value());
    // The pixel data were inserted at the old VertOffset, so that is where the entry now points.
    EXPECT_EQ(window->Offset, built.vertOffset);
    EXPECT_FALSE(window->LoadedMap->Stamp.has_value());
    // Even with a sound map back on disk the injection must be refused, because a model without a
    // stamp matches no file.
    WriteFile(mapPath, built.bytes);
    InjectBody(PixelPattern(16, 3));
    EXPECT_EQ(Said(), QStringList({QString::fromStdString(kChangedInject)}));
    EXPECT_TRUE(Map() == built.bytes);
  }
}

// Every message of the two operations, through the window: a refusal or failure says that
// nothing was changed (internalization) or written (injection).
TEST_F(FileSafetyTest, EveryMessageSaysWhetherAnythingChanged) {
  // One row of the table. When writes is false, whichever of the two files exist after setup must
  // come out unchanged.
  struct Case {
    const char* name;
    bool intern;  // else inject
    int entry;
    std::function<void(FileSafetyTest&)> setup;  // after choosing the entry
    Matcher<std::string> says;                   // "" when nothing is said
    bool writes = false;
    int body = 16;  // bytes of the DDS image's body
  };
  const auto noShared = [](FileSafetyTest& t) { QFile::remove(t.folder.Path("bitmaps.map")); };
  // The file has to go first, since mkdir fails while the name is taken. A folder of that name
  // exists but cannot be opened as a file, which leads to a different message from a missing one.
  const auto sharedIsAFolder = [](FileSafetyTest& t) {
    QFile::remove(t.folder.Path("bitmaps.map"));
    QDir(t.folder.Path("")).mkdir("bitmaps.map");
  };
  const auto mapGone = [](FileSafetyTest& t) { QFile::remove(t.mapPath); };
  const auto mapIsAFolder = [](FileSafetyTest& t) {
    QFile::remove(t.mapPath);
    QDir(t.folder.Path("")).mkdir("level.map");
  };
  // One byte at offset 16 is overwritten and the length stays the same, so only the stamp gives
  // the edit away.
  const auto edited = [](FileSafetyTest& t) { EditInPlace(t.mapPath, 16, "\x01"); };
  // The sizes are chosen to cross a limit: entry 2 ends at 100 + 48 = 148 in a bitmaps.map cut to
  // 120 bytes, and a body of 40 bytes meets entry 1's 32.
  const Case cases[] = {
      {"internalized", true, 0, nullptr, Eq("successfully internalized"), true},
      {"no bitmaps.map", true, 0, noShared,
       Eq("Bitmaps.map is not in same folder as your map, cant internalize bitmap.")},
      {"bitmaps.map is a folder", true, 0, sharedIsAFolder,
       AllOf(StartsWith("Cannot open bitmaps.map"), EndsWith(". Nothing was changed."))},
      {"pixel data past the end of bitmaps.map", true, 2,
       [](FileSafetyTest& t) { t.folder.WriteShared(t.shared.substr(0, 120)); },
       Eq("Cannot internalize this bitmap: its pixel data (48 bytes at 100) run past the end of "
          "bitmaps.map (120 bytes). Nothing was changed.")},
      {"negative size", true, 3, nullptr,
       Eq("Cannot internalize this bitmap: its size (-16) is negative. Nothing was changed.")},
      {"the map is gone", true, 0, mapGone,
       Eq("Cannot open level.map for writing: No such file or directory. Nothing was changed.")},
      {"the map is now a folder", true, 0, mapIsAFolder,
       AllOf(StartsWith("Cannot open level.map"), EndsWith(". Nothing was changed."))},
      {"the map is locked", true, 0, nullptr,
       Eq("Cannot internalize this bitmap: another program is changing level.map. Nothing was "
          "changed.")},
      {"the map changed", true, 0, edited, Eq(kChangedIntern)},
      {"the commit fails", true, 0,
       [](FileSafetyTest&) {
         // The fault comes before the new file replaces the old one, so the map must still hold
         // its former bytes. The hook stays set until the loop clears it after the click.
         fw::AtomicStream::SetFaultHook([](const char* stage) {
           if (std::strcmp(stage, "commit") == 0) throw fw::IOError("injected fault");
         });
       },
       Eq("Cannot save level.map: injected fault. The file was not changed.")},

      {"injected, into bitmaps.map", false, 0, nullptr, Eq(""), true},
      {"injected, into the map", false, 1, nullptr, Eq(""), true},
      {"no DDS file", false, 0,
       [](FileSafetyTest& t) { QFile::remove(t.folder.Path("image.dds")); },
       Eq("Cannot open image.dds for reading: No such file or directory. Nothing was written.")},
      {"negative size", false, 3, nullptr,
       Eq("Cannot inject the DDS image: the bitmap's size (-16) is invalid. Nothing was "
          "written.")},
      {"body longer than the pixel data", false, 1, nullptr,
       Eq("Cannot inject the DDS image: its pixel data (40 bytes) are longer than the bitmap's "
          "(32 bytes). Nothing was written."),
       false, 40},
      {"no bitmaps.map", false, 0, noShared,
       Eq("Cannot inject the DDS image: bitmaps.map is not in the same folder as your map. "
          "Nothing was written.")},
      {"bitmaps.map is a folder", false, 0, sharedIsAFolder,
       AllOf(StartsWith("Cannot open bitmaps.map"), EndsWith(". Nothing was written."))},
      {"the map is gone", false, 1, mapGone,
       Eq("Cannot open level.map for writing: No such file or directory. Nothing was written.")},
      {"bitmaps.map is locked", false, 0, nullptr,
       Eq("Cannot inject the DDS image: another program is changing bitmaps.map. Nothing was "
          "written.")},
      {"the map changed", false, 0, edited, Eq(kChangedInject)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.intern ? "internalize: " : "inject: ") + c.name);
    // Both files are written anew and the map is reopened, so no case depends on what the one
    // before it did.
    folder.WriteShared(shared);
    WriteFile(mapPath, built.bytes);
    OpenPath(mapPath);
    ChooseTag();
    ChooseEntry(c.entry);
    // Written before setup runs, because the "no DDS file" case deletes it there. The dialog still
    // answers with its path.
    const QString dds = folder.Write("image.dds", std::string(128, 'd') + PixelPattern(c.body, 4));
    if (c.setup) c.setup(*this);
    std::unique_ptr<HeldLock> lock;
    // These two cases have no setup and are recognised by name, so renaming one in the table
    // without changing it here would leave its file unlocked.
    if (std::string(c.name) == "the map is locked") lock = std::make_unique<HeldLock>(mapPath);
    if (std::string(c.name) == "bitmaps.map is locked") {
      lock = std::make_unique<HeldLock>(folder.Path("bitmaps.map"));
    }
    // Taken after setup, which may have removed a file or put a folder in its place; only a real
    // file can be read now and compared later.
    const bool mapThere = QFileInfo(mapPath).isFile();
    const std::string mapBefore = mapThere ? Map() : "";
    const bool sharedThere = QFileInfo(folder.Path("bitmaps.map")).isFile();
    const std::string sharedBefore = sharedThere ? folder.Read("bitmaps.map") : "";

    if (c.intern) {
      ClickIntern();
    } else {
      dialogs->AnswerOpen(fw::FileRef(dds));
      Inject().Push();
    }
    fw::AtomicStream::SetFaultHook(nullptr);
    // The lock is released before the files are read again and before the next case rewrites them.
    lock.reset();
    const QStringList said = Said();
    // Joining the messages makes an unexpected second one spoil the match. Silence becomes the
    // empty text, which Eq("") in the table stands for.
    EXPECT_THAT(said.isEmpty() ? std::string() : said.join("|").toStdString(), c.says);
    EXPECT_LE(said.size(), 1);
    if (c.intern) {
      EXPECT_EQ(Intern().Value(), c.writes) << "\"Internalized?\" after";
    }
    if (!c.writes && mapThere) {
      EXPECT_TRUE(Map() == mapBefore) << "the map was written";
    }
    if (!c.writes && sharedThere) {
      EXPECT_EQ(folder.Read("bitmaps.map"), sharedBefore);
    }
    // A folder left by the setup would block writing the file in the next pass. If nothing is
    // there at all, rmdir just fails and its result is ignored.
    if (!QFileInfo(mapPath).isFile()) QDir(folder.Path("")).rmdir("level.map");
    if (!QFileInfo(folder.Path("bitmaps.map")).isFile()) {
      QDir(folder.Path("")).rmdir("bitmaps.map");
    }
  }
}

// An injection whose write fails part-way says that the pixel data may be partly written.
TEST_F(FileSafetyTest, AWriteThatFailsPartWaySaysSo) {
  ChooseEntry(2);  // 48 bytes at 100 of bitmaps.map
  dialogs->AnswerOpen(fw::FileRef(folder.Write("image.dds", std::string(128 + 48, 'w'))));
  // The system lets this process write no byte from 104 on.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
  // the write fails with "File too large" instead.
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, because an ordinary process
  // could not raise it again afterwards.
  const rlimit limited{104, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit holds for the whole process, so it is lifted right after this push and before any
  // check runs.
  Inject().Push();
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous);

  EXPECT_EQ(Said(), QStringList({"Cannot write to bitmaps.map: File too large. The pixel data "
                                 "may be partly written into bitmaps.map."}));
  std::string expected = shared;
  // Writing starts at 100 and stops at 104, so four of the 48 bytes arrive and the rest of the
  // file keeps its pattern.
  expected.replace(100, 4, "wwww");
  EXPECT_EQ(folder.Read("bitmaps.map"), expected) << "written up to the limit";
  EXPECT_TRUE(Map() == built.bytes);
}

}  // namespace
