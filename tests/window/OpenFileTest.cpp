// "&Open File": a new map, the controls emptied before the dialog, one tag-list row per name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "WindowFixture.h"
#include "support/MapBuilder.h"

using namespace testsupport;
using ::testing::HasSubstr;

namespace {

// Drives the open command through the window against maps written to a temporary folder, and
// checks the tag list, the entry chooser, the two buttons, the labels and the loaded map. The
// outcomes covered are a good map, a second map after the first, a cancel or a map without
// bitmaps, and a file that cannot be read. OpenAndChooseAnEntry supplies the filled window that an
// open has to clear, and ExpectNothingChosen states the cleared result the tests share. The dialog
// is answered from a script, whose whileOpen hook lets one test look at the window in the middle
// of the command.
class OpenFileTest : public WindowTest {
 protected:
  // A map of two bitmap tags (2 and 3 entries) and a sound tag.
  QString TwoTagMap(const QString& name = "level.map") {
    // The sound tag lies between the two bitmap tags, so a list that took in other classes would
    // show a third row.
    TagShape sound;
    sound.class1 = "snd!";
    sound.name = "sound\\wind";
    return folder.WriteMap(
        MapBuilder().AddBitmap("ui\\hud", 2).Add(sound).AddBitmap("fx\\spark", 3).Build(), name);
  }
  // Opens the two-tag map and chooses its first tag and first entry.
  void OpenAndChooseAnEntry() {
    OpenPath(TwoTagMap("first.map"));
    // Rows are sorted, so row 0 is "fx\spark" with its 3 entries, although that tag was added
    // last.
    Tags().SetListIndex(0);
    Entries().SetListIndex(0);
    ASSERT_TRUE(Intern().Enabled());
    ASSERT_FALSE(Location().Text().isEmpty());
  }
  // Says nothing of the tag list's row count or enabled state, because those differ between the
  // callers.
  void ExpectNothingChosen() {
    EXPECT_EQ(Tags().ListIndex(), -1);
    EXPECT_EQ(Entries().ListCount(), 0);
    EXPECT_FALSE(Entries().Enabled());
    EXPECT_FALSE(Intern().Enabled());
    EXPECT_FALSE(Inject().Enabled());
  }

  MapFolder folder;
};

TEST_F(OpenFileTest, ListsTheBitmapTagNamesSortedWithRepeatsAndTheEmptyName) {
  const QString path = folder.WriteMap(
      MapBuilder().AddBitmap("b").AddBitmap("a").AddBitmap("").AddBitmap("a").Build());
  OpenPath(path);

  EXPECT_EQ(dialogs->openFilters, QStringList({"map"}));
  EXPECT_EQ(Rows(Tags()), QStringList({"", "a", "a", "b"}));
  EXPECT_TRUE(Tags().Enabled());
  ExpectNothingChosen();
  EXPECT_EQ(dialogs->messages, QStringList());
  ASSERT_NE(window->LoadedMap, nullptr);
  EXPECT_EQ(window->LoadedMap->f, fw::FileRef(path));
}

TEST_F(OpenFileTest, ARowLeadsBackToItsTagWhateverBytesItsNameHolds) {
  // The byte E9 before a "t" and the lone FF are not valid UTF-8, so a plain UTF-8 decoding would
  // lose them. TagName has to turn the row's text back into exactly these bytes.
  const std::string name = "levels\\\xe9t\xe9\x7f\xff";
  OpenPath(folder.WriteMap(MapBuilder().AddBitmap(name, 3).Build()));
  ASSERT_EQ(Tags().ListCount(), 1);
  EXPECT_EQ(Window1::TagName(Tags().List(0)), name);
  Tags().SetListIndex(0);
  EXPECT_EQ(dialogs->messages, QStringList());
  EXPECT_EQ(Entries().ListCount(), 3) << "the tag was found under its row's text";
}

TEST_F(OpenFileTest, OpeningAnotherMapClearsTheFirstBeforeTheDialogAndKeepsTheLastLabels) {
  OpenAndChooseAnEntry();
  const QString location = Location().Text(), size = SizeLabel().Text();
  const bool internal = window->Internal;
  const int32_t offset = window->Offset, bytes = window->Size;
  // The pointer is kept to check that the same object stays in place, and the copy below to check
  // that its contents do.
  const std::shared_ptr<Reflexive> list = window->CurrentReflexive;
  const Reflexive listBefore = *list;
  // Weak, because a shared pointer here would itself keep the first map alive and expired() could
  // not become true.
  const std::weak_ptr<HaloPcMap> first = window->LoadedMap;

  bool looked = false;
  dialogs->whileOpen = [&] {
    looked = true;
    EXPECT_TRUE(first.expired()) << "the first map is released before the dialog";
    EXPECT_EQ(Tags().ListCount(), 0);
    ExpectNothingChosen();
  };
  OpenPath(folder.WriteMap(MapBuilder().AddBitmap("second\\only").Build(), "second.map"));
  // Without this check the test would pass with the hook's expectations never run.
  EXPECT_TRUE(looked);

  EXPECT_EQ(Rows(Tags()), QStringList({"second\\only"}));
  ExpectNothingChosen();
  // An open resets the controls but not the labels or the fields behind them; these hold the last
  // chosen entry until another one is chosen.
  EXPECT_EQ(Location().Text(), location);
  EXPECT_EQ(SizeLabel().Text(), size);
  EXPECT_EQ(window->Internal, internal);
  EXPECT_EQ(window->Offset, offset);
  EXPECT_EQ(window->Size, bytes);
  EXPECT_EQ(window->CurrentReflexive, list);
  EXPECT_EQ(list->Count, listBefore.Count);
  EXPECT_EQ(list->Offset, listBefore.Offset);

  // The new map's tag and entry bring the two buttons back.
  Tags().SetListIndex(0);
  EXPECT_FALSE(Intern().Enabled());
  Entries().SetListIndex(0);
  EXPECT_TRUE(Intern().Enabled());
  EXPECT_TRUE(Inject().Enabled());
}

TEST_F(OpenFileTest, ACancelOrAMapWithoutBitmapsLeavesAnEmptyEnabledList) {
  TagShape sound;
  sound.class1 = "snd!";
  sound.name = "sound\\wind";
  const QString noBitmaps = folder.WriteMap(MapBuilder().Add(sound).Build(), "sounds.map");
  struct Case {
    const char* what;
    std::optional<fw::FileRef> answer;
  };
  for (const Case& c : {Case{"cancel", std::nullopt}, Case{"no bitmap tags", fw::FileRef(noBitmaps)}}) {
    SCOPED_TRACE(c.what);
    // Each case starts from a filled window, so the empty lists checked below are the result of
    // this open.
    OpenAndChooseAnEntry();
    const HaloPcMap* before = window->LoadedMap.get();
    Open(c.answer);
    ASSERT_NE(window->LoadedMap, nullptr);
    EXPECT_NE(window->LoadedMap.get(), before) << "a new map replaces the old one";
    // Even a cancel leaves a map object behind, one that has no file.
    EXPECT_EQ(window->LoadedMap->f.has_value(), c.answer.has_value());
    EXPECT_TRUE(window->LoadedMap->SortedPaths.empty());
    EXPECT_EQ(Tags().ListCount(), 0);
    EXPECT_TRUE(Tags().Enabled());
    ExpectNothingChosen();
    EXPECT_EQ(dialogs->messages, QStringList());
  }
}

TEST_F(OpenFileTest, AMapThatCannotBeReadIsReportedAndLeavesTheListAsItWas) {
  const QString damaged = folder.Write("damaged.map", std::string(12, '\0'));
  const QString missing = folder.Path("missing.map");
  struct Case {
    const char* what;
    bool mapOpenBefore;
    QString path;
    const char* inMessage;
  };
  const Case cases[] = {
      {"damaged, first open", false, damaged, "damaged.map"},
      {"damaged, after a map", true, damaged, "damaged.map"},
      {"missing, after a map", true, missing, "missing.map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh window for each case, since whether the tag list is enabled depends on the maps
    // opened in it before. The folder is a member of the test and keeps its files.
    TearDown();
    SetUp();
    if (c.mapOpenBefore) OpenAndChooseAnEntry();
    OpenPath(c.path);
    ASSERT_EQ(dialogs->messages.size(), 1) << "the error reaches the report";
    EXPECT_THAT(dialogs->messages[0].toStdString(), HasSubstr(c.inMessage));
    // The rows are cleared before the read, but a failed read does not touch the enabled state:
    // off on a first open, on after an earlier map.
    EXPECT_EQ(Tags().Enabled(), c.mapOpenBefore) << "as before the command";
    EXPECT_EQ(Tags().ListCount(), 0);
    ExpectNothingChosen();
    ASSERT_NE(window->LoadedMap, nullptr);
    EXPECT_TRUE(window->LoadedMap->SortedPaths.empty());
    // The program goes on: the next open works.
    dialogs->messages.clear();
    OpenPath(TwoTagMap());
    EXPECT_EQ(Rows(Tags()), QStringList({"fx\\spark", "ui\\hud"}));
    EXPECT_EQ(dialogs->messages, QStringList());
  }
}

}  // namespace
