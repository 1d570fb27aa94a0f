// The window's dialogs as the user meets them: the message boxes' title and icon for a refusal,
// an error and a success, and the folders the open-file dialogs start in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QRadioButton>
#include <vector>

#include "WindowFixture.h"
#include "framework/qt/QtDialogs.h"
#include "support/MapBuilder.h"

using namespace testsupport;

namespace {

const char* const kNoShared =
    "Bitmaps.map is not in same folder as your map, cant internalize bitmap.";

// Scripted dialogs that also build each message's box as the program shows it, without showing it.
class BoxRecordingDialogs : public fw::ScriptedDialogs {
 public:
  struct Box {
    QString title;
    QMessageBox::Icon icon;
    QString text;
  };
  // The base call appends to messages and the push_back below appends to boxes, so a given index
  // means the same message in both lists. The QMessageBox is only built and read, then destroyed
  // on return, so no test blocks on a modal dialog.
  void Message(const QString& text, fw::MessageKind kind = fw::MessageKind::Warning) override {
    ScriptedDialogs::Message(text, kind);
    const std::unique_ptr<QMessageBox> box = fw::MakeMessageBox(text, kind, QApplication::activeWindow());
    boxes.push_back({box->windowTitle(), box->icon(), box->text()});
  }
  std::vector<Box> boxes;
};

class WindowDialogsTest : public WindowTest {
 protected:
  // The fixture's SetUp hands dialogs to the framework, so the swap has to happen here, before
  // SetUp runs. Afterwards dialogs and boxes point to one object: answers scripted through the
  // first show up in the records of the second.
  WindowDialogsTest() { dialogs = boxes; }

  // Opens a map of one bitmap tag whose one entry lies in bitmaps.map, and chooses that entry.
  void OpenAndChoose(const MapFolder& folder) {
    // The tag is selected before the entry, since the entry list belongs to the chosen tag.
    OpenPath(folder.WriteMap(MapBuilder().AddBitmap("t", 1, 16).Build()));
    Tags().SetListIndex(0);
    Entries().SetListIndex(0);
  }
  // cleanPath drops a trailing "/.", so "/x/maps/." becomes "/x/maps" and compares equal as a
  // plain string.
  static QString FolderOf(const MapFolder& folder) { return QDir::cleanPath(folder.Path(".")); }

  std::shared_ptr<BoxRecordingDialogs> boxes = std::make_shared<BoxRecordingDialogs>();
};

TEST_F(WindowDialogsTest, BoxesBearTheProgramsNameAndWarnUnlessTheyReportSuccess) {
  // The application name is global to the process, so it is kept here and put back before the
  // first ASSERT, whose early return would otherwise leak the changed name into later tests.
  const QString name = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName("Brackenwolde");  // as the program names itself at start

  MapFolder withShared;
  withShared.WriteShared(PixelPattern(64));
  OpenAndChoose(withShared);
  Intern().ButtonWidget()->click();  // success

  MapFolder withoutShared;
  OpenAndChoose(withoutShared);
  Intern().ButtonWidget()->click();  // refusal

  OpenPath(withoutShared.Write("cut.map", std::string(10, '\0')));  // an error, through the report
  QCoreApplication::setApplicationName(name);

  // Fatal, because the lines below index the list up to 2.
  ASSERT_EQ(boxes->messages.size(), 3);
  EXPECT_EQ(boxes->messages[0], "successfully internalized");
  EXPECT_EQ(boxes->messages[1], kNoShared);
  EXPECT_TRUE(boxes->messages[2].contains("cut.map")) << boxes->messages[2].toStdString();
  const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Warning};
  ASSERT_EQ(boxes->boxes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(boxes->messages[static_cast<qsizetype>(i)].toStdString());
    EXPECT_EQ(boxes->boxes[i].title, "Brackenwolde");
    EXPECT_EQ(boxes->boxes[i].icon, icons[i]);
    EXPECT_EQ(boxes->boxes[i].text, boxes->messages[static_cast<qsizetype>(i)]);
  }
}

TEST(MessageBox, ShowsItsTextAsWrittenWithOneOkButton) {
  // The text holds both a tag and an entity, which Qt's automatic format detection could render as
  // rich text. text() returns the string unchanged either way, so the format check is what proves
  // it is shown literally.
  const QString text = "Cannot open <b>&amp;</b>.map: No such file or directory";
  const std::unique_ptr<QMessageBox> box = fw::MakeMessageBox(text, fw::MessageKind::Warning, nullptr);
  EXPECT_EQ(box->text(), text);
  EXPECT_EQ(box->textFormat(), Qt::PlainText) << "a file name is not markup";
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
}

TEST_F(WindowDialogsTest, TheDdsDialogStartsInTheMapsFolderUntilADdsFileIsChosen) {
  MapFolder maps, images, other;
  maps.WriteShared(PixelPattern(64));
  OpenAndChoose(maps);
  Inject().Push();  // cancelled
  // This answer serves the second push; the pushes before and after it have none scripted and
  // count as cancelled.
  dialogs->AnswerOpen(fw::FileRef(images.Write("a.dds", std::string(130, 'd'))));
  Inject().Push();
  Inject().Push();  // cancelled

  other.WriteShared(PixelPattern(64));
  OpenAndChoose(other);
  Inject().Push();

  EXPECT_EQ(dialogs->openFilters, QStringList({"map", "dds", "dds", "dds", "map", "dds"}));
  // The fifth entry is the second map dialog: it still starts in the first map's folder, so
  // choosing a.dds in images moved only the DDS folder.
  EXPECT_EQ(dialogs->openFolders, QStringList({QString(), FolderOf(maps), FolderOf(maps), FolderOf(images),
                                               FolderOf(maps), FolderOf(images)}))
      << "the map's folder only before a first DDS file; after it, that file's folder, whatever map is open";
  EXPECT_EQ(dialogs->messages, QStringList());
}

TEST_F(WindowDialogsTest, TheMapDialogStartsInTheFolderOfTheMapChosenLast) {
  MapFolder first, second;
  const QString one = first.WriteMap(MapBuilder().AddBitmap("t").Build());
  const QString two = second.WriteMap(MapBuilder().AddBitmap("t").Build());
  OpenPath(one);
  Open(std::nullopt);
  OpenPath(two);
  OpenPath(second.Write("gone.map", ""));  // chosen, though it cannot be read
  OpenPath(one);
  Open(std::nullopt);

  // A folder is recorded as its dialog opens, so each choice shows up one entry later: the choice
  // of gone.map in second, made in the fourth dialog, gives the fifth entry.
  EXPECT_EQ(dialogs->openFolders, QStringList({QString(), FolderOf(first), FolderOf(first), FolderOf(second),
                                               FolderOf(second), FolderOf(first)}))
      << "each map dialog starts where the last map was chosen; a cancel changes nothing";
  EXPECT_EQ(dialogs->messages.size(), 1) << "the unreadable map was reported";
}

}  // namespace
