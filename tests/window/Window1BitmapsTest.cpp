// The bitmap operations through the real window: choosing a tag and an entry, internalization
// and DDS injection, with dialogs answered from a script and the files checked afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <climits>
#include <cstring>
#include <string>

#include "support/InternalizeModel.h"
#include "WindowFixture.h"
#include "framework/AtomicStream.h"
#include "framework/Errors.h"
#include "support/MapBuilder.h"

using namespace testsupport;
using ::testing::HasSubstr;

namespace {

// Exercises the window's bitmap operations on real files: listing a tag's entries, showing where
// an entry's pixels lie, moving them from bitmaps.map into the map, and injecting a DDS body. A
// test builds a map, opens it with OpenWith, chooses an entry and presses a button, then compares
// the files, the window's fields and the reported messages with what it expects. The order
// matters, since the buttons act on the chosen entry and the entry list belongs to the chosen tag.
// The refusal and error tests also check which files and fields stay as they were.
const char* const kNoShared =
    "Bitmaps.map is not in same folder as your map, cant internalize bitmap.";

class BitmapsTest : public WindowTest {
 protected:
  // Searches by row text because the row's index depends on how the names sort. With repeated
  // names the first match is chosen. FAIL returns from this helper only, so the calling test runs
  // on.
  void ChooseTag(const std::string& name) {
    const QString text = Window1::RowText(name);
    for (int i = 0; i < Tags().ListCount(); ++i) {
      if (Tags().List(i) == text) {
        Tags().SetListIndex(i);
        return;
      }
    }
    FAIL() << "no row " << name;
  }
  void ChooseEntry(int row) { Entries().SetListIndex(row); }
  // Clicks the Qt button itself, so its state changes and its handler runs as they would for a
  // user; a disabled button ignores the click.
  void ClickIntern() { Intern().ButtonWidget()->click(); }

  // A map whose tag "t" has the given entries, opened and the tag chosen.
  BuiltMap OpenWith(const MapFolder& folder, std::vector<BitmapShape> entries,
                    std::optional<int32_t> count = std::nullopt) {
    TagShape tag;
    tag.name = "t";
    tag.bitmaps = std::move(entries);
    // The override is the count written in the tag, which may disagree with the number of entries
    // the file holds.
    tag.countOverride = count;
    // "other" is added first, so tag "t" has index 1 in the built map's tables; hence
    // entryListOffset[1], dataOffset[1] and EntryOffset(1, row) in the tests below.
    BuiltMap built = MapBuilder().AddBitmap("other", 1, 8).Add(tag).Build();
    OpenPath(folder.WriteMap(built));
    ChooseTag("t");
    return built;
  }
};

TEST_F(BitmapsTest, ChoosingATagListsOneRowPerEntryTheFileHolds) {
  struct Case {
    int32_t count;
    int rows;
  };
  // A negative count gives no rows, and 1000000 gives 3, because the file holds just three
  // entries. The rows are limited by the file, not by the count alone.
  const Case cases[] = {{3, 3}, {0, 0}, {-1, 0}, {INT32_MIN, 0}, {1000000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    MapFolder folder;
    const BuiltMap built = OpenWith(folder, {{}, {}, {}}, c.count);
    QStringList expected;
    for (int i = 0; i < c.rows; ++i) expected << "bitmap reflexive " + QString::number(i);
    EXPECT_EQ(Rows(Entries()), expected);
    EXPECT_EQ(Entries().ListIndex(), -1);
    EXPECT_TRUE(Entries().Enabled());
    EXPECT_FALSE(Intern().Enabled());
    EXPECT_FALSE(Inject().Enabled());
    // The count is kept as read, even where fewer rows are shown: 1000000 stays 1000000 beside 3
    // rows.
    EXPECT_EQ(window->CurrentReflexive->Count, c.count);
    EXPECT_EQ(window->CurrentReflexive->Offset, built.entryListOffset[1]);
  }
  EXPECT_EQ(dialogs->messages, QStringList());
}

TEST_F(BitmapsTest, AnEntryListCutOffAfterItsCountKeepsTheCountAsRead) {
  MapFolder folder;
  const BuiltMap built = OpenWith(folder, {{}, {}}, 7);
  // Puts the other tag's list offset into CurrentReflexive, so that the check below can tell an
  // untouched offset from a newly read one.
  ChooseTag("other");
  const Reflexive before = *window->CurrentReflexive;
  // The file now ends right after the count at + 96 of tag "t"'s data.
  std::string cut = built.bytes.substr(0, static_cast<size_t>(built.dataOffset[1] + 100));
  WriteFile(folder.Path("level.map"), cut);
  // The tag is read from the file when it is chosen, so the cut is met here and not when the map
  // was opened.
  ChooseTag("t");
  ASSERT_EQ(dialogs->messages.size(), 1);
  EXPECT_THAT(dialogs->messages[0].toStdString(), HasSubstr("level.map is damaged"));
  // The count already comes from "t" while the offset is still that of "other": the read stopped
  // between the two.
  EXPECT_EQ(window->CurrentReflexive->Count, 7);
  EXPECT_EQ(window->CurrentReflexive->Offset, before.Offset);
  EXPECT_TRUE(Entries().Enabled());
}

TEST_F(BitmapsTest, ChoosingAnEntryShowsWhereItsPixelDataLie) {
  MapFolder folder;
  folder.WriteShared(PixelPattern(64));
  // The flag 0x0100 decides where the pixels lie: set, they are in bitmaps.map; clear, in the map
  // itself. So 0xFEFF, every bit but that one, counts as internal, and 0xFFFF as external.
  const BuiltMap built = OpenWith(folder, {{0x0100, 0x1234, 64},
                                           {0x0000, 0xABCDEF, 7},
                                           {0xFEFF, -2, 4096},
                                           {0xFFFF, 0, 0}});
  struct Case {
    int row;
    const char* location;
    const char* size;
    bool internal;
  };
  // The location is shown as 32-bit upper-case hex, so -2 reads FFFFFFFE, while the size is
  // decimal. Row 0 comes again at the end to check that the display follows the choice back.
  const Case cases[] = {{0, "Location: 1234", "Size: 64", false},
                        {1, "Location: ABCDEF", "Size: 7", true},
                        {2, "Location: FFFFFFFE", "Size: 4096", true},
                        {3, "Location: 0", "Size: 0", false},
                        {0, "Location: 1234", "Size: 64", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    ChooseEntry(c.row);
    const int32_t e = built.EntryOffset(1, c.row);
    EXPECT_EQ(Location().Text(), c.location);
    EXPECT_EQ(SizeLabel().Text(), c.size);
    // An entry holds its pixel offset at + 24 and its pixel size at + 28, both 32-bit.
    EXPECT_EQ(window->Offset, GetInt32(built.bytes, e + 24));
    EXPECT_EQ(window->Size, GetInt32(built.bytes, e + 28));
    EXPECT_EQ(window->Internal, c.internal);
    EXPECT_EQ(Intern().Value(), c.internal);
    EXPECT_TRUE(Intern().Enabled());
    EXPECT_TRUE(Inject().Enabled());
  }
  // Switching "Internalized?" on for an entry in the map started nothing.
  EXPECT_EQ(dialogs->messages, QStringList());
  EXPECT_EQ(folder.Read("level.map"), built.bytes);

  // Another tag: nothing chosen until an entry of it is.
  ChooseTag("other");
  EXPECT_FALSE(Intern().Enabled());
  EXPECT_FALSE(Inject().Enabled());
  // Choosing a tag disables the buttons but leaves the label and the offset of the last chosen
  // entry standing.
  EXPECT_EQ(Location().Text(), "Location: 1234");
  EXPECT_EQ(window->Offset, 0x1234);
}

TEST_F(BitmapsTest, InternalizingTwiceThenInjectingWritesTheMapAsExpected) {
  MapFolder folder;
  const std::string shared = PixelPattern(1024, 3);
  folder.WriteShared(shared);
  const BuiltMap built =
      OpenWith(folder, {{0x0100, 0, 64}, {0x0000, 100, 8}, {0xFFFF, 512, 100}});
  const int32_t v = built.vertOffset;
  const int32_t list = built.entryListOffset[1];

  ChooseEntry(0);
  ClickIntern();
  EXPECT_EQ(dialogs->messages, QStringList({"successfully internalized"}));
  // The expected bytes come from the test's own model: the 64 pixel bytes go in at vertOffset, and
  // the chosen entry is changed to point there.
  std::string expected = Inserted(built.bytes, v, built.indexOffset, shared.substr(0, 64),
                                  built.EntryOffset(1, 0));
  EXPECT_TRUE(folder.Read("level.map") == expected);
  EXPECT_TRUE(window->Internal);
  EXPECT_EQ(window->Offset, v);
  // The entry list lies behind the insertion point, so it moves back by the 64 bytes inserted.
  // Keeping the old offset would make the next choice read the wrong bytes.
  EXPECT_EQ(window->CurrentReflexive->Offset, list + 64);
  EXPECT_EQ(window->LoadedMap->IndexOffset, built.indexOffset + 64) << "read again";
  EXPECT_EQ(Location().Text(), "Location: " + QString::number(v, 16).toUpper());
  EXPECT_TRUE(Intern().Value());

  // The next entry is read where it now lies.
  ChooseEntry(2);
  EXPECT_EQ(window->Offset, 512);
  EXPECT_FALSE(Intern().Value());
  ClickIntern();
  EXPECT_EQ(dialogs->messages.size(), 2);
  // The second insertion goes in behind the first, at v + 64. The index offset and entry 2 are
  // given 64 higher as well, because the first insertion already moved them.
  expected = Inserted(expected, v + 64, built.indexOffset + 64, shared.substr(512, 100),
                      built.EntryOffset(1, 2) + 64);
  EXPECT_TRUE(folder.Read("level.map") == expected);
  EXPECT_EQ(window->Offset, v + 64);

  // Injecting now writes into the map, over the data just inserted.
  std::string dds(128, 'D');
  dds += PixelPattern(100, 8);
  dialogs->AnswerOpen(fw::FileRef(folder.Write("new.dds", dds)));
  Inject().Push();
  // Overwrites in place: 100 bytes replace 100, so the map keeps its length and no offset changes.
  expected.replace(static_cast<size_t>(v + 64), 100, dds.substr(128));
  EXPECT_TRUE(folder.Read("level.map") == expected);
  // The entry is internal by now, so bitmaps.map must stay untouched.
  EXPECT_EQ(folder.Read("bitmaps.map"), shared);
  EXPECT_EQ(dialogs->openFilters.back(), "dds");
  EXPECT_EQ(dialogs->messages.size(), 2) << "an injection shows nothing";
}

TEST_F(BitmapsTest, ARefusalChangesNothingAndSwitchesInternalizedOff) {
  enum class Shared { None, File, Folder };
  struct Case {
    const char* name;
    Shared shared;
    BitmapShape entry;
    const char* says;
  };
  // The last case asks for 64 bytes at 100, which end at 164, beyond the 128 in the shared file.
  // The exact message checked after the loop belongs to this case, so it has to stay last.
  const Case cases[] = {
      {"no bitmaps.map", Shared::None, {0x0100, 0, 64}, kNoShared},
      {"negative size", Shared::File, {0x0100, 0, -5}, "Nothing was changed."},
      {"bitmaps.map is a folder, which cannot be read", Shared::Folder, {0x0100, 0, 64},
       "Cannot open bitmaps.map: it is not a regular file. Nothing was changed."},
      {"past the end of bitmaps.map", Shared::File, {0x0100, 100, 64}, "Nothing was changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared at the start of a case and not at its end, so the last case's message is still there
    // after the loop.
    dialogs->messages.clear();
    MapFolder folder;
    if (c.shared == Shared::File) folder.WriteShared(PixelPattern(128));
    if (c.shared == Shared::Folder) {
      ASSERT_TRUE(QDir(folder.Path("")).mkdir("bitmaps.map"));
    }
    const BuiltMap built = OpenWith(folder, {c.entry});
    ChooseEntry(0);
    const Reflexive list = *window->CurrentReflexive;
    // The click switches the button on before the operation is tried, so the refusal has to switch
    // it off again.
    ClickIntern();
    ASSERT_EQ(dialogs->messages.size(), 1);
    EXPECT_THAT(dialogs->messages[0].toStdString(), HasSubstr(c.says));
    EXPECT_FALSE(Intern().Value());
    EXPECT_FALSE(window->Internal);
    EXPECT_EQ(window->Offset, c.entry.pixelOffset);
    EXPECT_EQ(window->Size, c.entry.pixelSize);
    EXPECT_EQ(window->CurrentReflexive->Offset, list.Offset);
    EXPECT_EQ(folder.Read("level.map"), built.bytes);
    // One file, or two with bitmaps.map: a refusal leaves no temporary file behind.
    EXPECT_EQ(folder.Entries().size(), c.shared == Shared::None ? 1 : 2);
  }
  EXPECT_EQ(dialogs->messages[0].toStdString(), "Cannot internalize this bitmap: its pixel data (64 bytes at 100) run past the end of bitmaps.map (128 bytes). Nothing was changed.");
}

// A radio button that raises "Action" also when the program sets its value, as a framework may.
class ActingRadioButton : public fw::RadioButton {
 public:
  explicit ActingRadioButton(fw::Window& owner) : RadioButton(owner) {
    // Qt emits toggled on every change of state, whether a click or a call caused it. The button
    // is also the connection's context, so the connection ends with it.
    QObject::connect(ButtonWidget(), &QRadioButton::toggled, ButtonWidget(),
                     [this] { Raise("Action"); });
  }
};

class ActingRadioTest : public BitmapsTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which builds the window and with it the radio button.
    previous_ = fw::ControlKinds::Register(
        "RadioButton", [](fw::Window& w) { return std::make_unique<ActingRadioButton>(w); });
    BitmapsTest::SetUp();
  }
  void TearDown() override {
    // The reverse of SetUp: the window goes first, then the ordinary factory returns for later
    // tests.
    BitmapsTest::TearDown();
    fw::ControlKinds::Register("RadioButton", previous_);
  }

 private:
  fw::ControlKinds::Factory previous_;
};

TEST_F(ActingRadioTest, SwitchingTheButtonWhileChoosingNeverInternalizes) {
  MapFolder folder;
  folder.WriteShared(PixelPattern(128));
  const BuiltMap built = OpenWith(folder, {{0x0100, 0, 8}, {0x0000, 16, 8}});
  // Confirms that the replacement factory was used; with an ordinary button the test would pass
  // without testing anything.
  ASSERT_NE(dynamic_cast<ActingRadioButton*>(&Intern()), nullptr);
  ChooseEntry(0);
  ChooseEntry(1);  // in the map: the switch on raises "Action" with Internal already true
  EXPECT_TRUE(window->Internal);
  EXPECT_TRUE(Intern().Value());
  ChooseEntry(0);  // and off again
  EXPECT_FALSE(window->Internal);
  EXPECT_FALSE(Intern().Value());
  // An internalization, done or refused, would have left a message.
  EXPECT_EQ(dialogs->messages, QStringList());
  EXPECT_EQ(folder.Read("level.map"), built.bytes);
}

TEST_F(BitmapsTest, HandlersWithNothingToDoOpenNoFile) {
  MapFolder folder;
  folder.WriteShared(PixelPattern(128));
  OpenWith(folder, {{0x0000, 0, 8}, {0x0100, 0, 8}});
  ChooseEntry(0);  // in the map: "Internalized?" on
  // With the map gone, any open would be reported.
  ASSERT_TRUE(QFile::remove(folder.Path("level.map")));
  ClickIntern();  // on already, Internal true
  Intern().SetValue(false);
  // Set to false so that the button being off is what stops the handler, and not an entry that is
  // already internal.
  window->Internal = false;
  window->RbIntern_Action(Intern());  // off
  Entries().SetListIndex(-1);
  Tags().SetListIndex(-1);
  // The button is on and Internal is false, so the lack of a chosen entry is all that is left to
  // stop the handler.
  Intern().SetValue(true);
  window->RbIntern_Action(Intern());  // no chosen entry
  // Both change handlers run here with their list at index -1, and must return without reading the
  // map.
  window->CbRef_Change(Entries());
  window->LbTags_Change(Tags());
  EXPECT_EQ(dialogs->messages, QStringList());
}

TEST_F(BitmapsTest, InjectingWritesTheBodyOrSaysWhyNot) {
  MapFolder folder;
  const std::string shared = PixelPattern(256, 2);
  folder.WriteShared(shared);
  const BuiltMap built = OpenWith(folder, {{0x0100, 16, 64}});
  ChooseEntry(0);

  // Cancelled: nothing.
  Inject().Push();
  // No answer was scripted, which counts as a cancel. The second filter proves that the dialog was
  // still asked for.
  EXPECT_EQ(dialogs->openFilters, QStringList({"map", "dds"}));

  // One byte too long: refused with both sizes.
  dialogs->AnswerOpen(fw::FileRef(folder.Write("long.dds", std::string(128 + 65, 'x'))));
  Inject().Push();
  ASSERT_EQ(dialogs->messages.size(), 1);
  EXPECT_THAT(dialogs->messages[0].toStdString(), HasSubstr("(65 bytes) are longer than the bitmap's (64 bytes)"));
  EXPECT_EQ(folder.Read("bitmaps.map"), shared);

  // A DDS file that is gone: the error is reported, nothing is written or made.
  dialogs->AnswerOpen(fw::FileRef(folder.Path("gone.dds")));
  Inject().Push();
  ASSERT_EQ(dialogs->messages.size(), 2);
  EXPECT_THAT(dialogs->messages[1].toStdString(), HasSubstr("gone.dds"));
  EXPECT_FALSE(QFile::exists(folder.Path("gone.dds")));

  // A shorter body goes into bitmaps.map at the entry's offset.
  std::string dds(128, 'h');
  dds += "abcdef";
  dialogs->AnswerOpen(fw::FileRef(folder.Write("short.dds", dds)));
  Inject().Push();
  std::string expected = shared;
  expected.replace(16, 6, "abcdef");
  EXPECT_EQ(folder.Read("bitmaps.map"), expected);
  EXPECT_EQ(folder.Read("level.map"), built.bytes);
  EXPECT_EQ(dialogs->messages.size(), 2);
}

TEST_F(BitmapsTest, AnEntryThatCannotBeReadLeavesNothingToActOn) {
  MapFolder folder;
  folder.WriteShared(PixelPattern(128));
  OpenWith(folder, {{0x0100, 0, 8}, {0x0100, 8, 8}});
  // A good choice first enables both buttons, so finding them disabled below is the effect of the
  // failed read.
  ChooseEntry(0);
  ASSERT_TRUE(QFile::remove(folder.Path("level.map")));
  ChooseEntry(1);
  ASSERT_EQ(dialogs->messages.size(), 1);
  EXPECT_THAT(dialogs->messages[0].toStdString(), HasSubstr("level.map"));
  EXPECT_FALSE(Intern().Enabled());
  EXPECT_FALSE(Inject().Enabled());
}

TEST_F(BitmapsTest, AnErrorAfterTheCommitStillBringsTheWindowAndModelUpToDate) {
  MapFolder folder;
  const std::string shared = PixelPattern(128, 4);
  folder.WriteShared(shared);
  const BuiltMap built = OpenWith(folder, {{0x0100, 0, 32}});
  ChooseEntry(0);
  // The error is thrown at a stage where the new map is already in place, as the file check below
  // shows, so the save has succeeded although an exception comes out of it.
  fw::AtomicStream::SetFaultHook([](const char* stage) {
    if (std::strcmp(stage, "folder") == 0) throw fw::IOError("injected fault");
  });
  ClickIntern();
  // The hook is static and would reach later tests, so it is cleared before the first ASSERT,
  // which could end this test early.
  fw::AtomicStream::SetFaultHook(nullptr);

  ASSERT_EQ(dialogs->messages.size(), 1);
  EXPECT_THAT(dialogs->messages[0].toStdString(), HasSubstr("was saved"));
  EXPECT_TRUE(folder.Read("level.map") ==
              Inserted(built.bytes, built.vertOffset, built.indexOffset, shared.substr(0, 32),
                       built.EntryOffset(1, 0)));
  // The fields match those of an internalization without an error, with everything behind the
  // insertion moved by 32. Had the window kept the old offsets, its next operation would work on
  // the wrong bytes.
  EXPECT_TRUE(window->Internal);
  EXPECT_EQ(window->Offset, built.vertOffset);
  EXPECT_EQ(window->CurrentReflexive->Offset, built.entryListOffset[1] + 32);
  EXPECT_EQ(window->LoadedMap->IndexOffset, built.indexOffset + 32);
  EXPECT_TRUE(Intern().Value());
}

}  // namespace
