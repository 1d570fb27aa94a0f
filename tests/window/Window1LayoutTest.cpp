// The main window as built: its start state, where its controls stand at each size, its size
// limits and its stored design.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "WindowFixture.h"
#include "framework/qt/Settings.h"

using testsupport::WindowTest;

namespace {

// A control's name and its rectangle within the content area, whose top left corner is 0, 0 below
// the menu bar.
struct Designed {
  const char* name;
  QRect rect;
};

// Where each control stands in the 377 by 350 design.
const Designed kDesign[] = {
    {"LbTags", {0, 0, 245, 350}},      {"RbIntern", {267, 94, 87, 20}},
    {"CbRef", {250, 14, 121, 20}},     {"Separator1", {248, 36, 5, 121}},
    {"Separator2", {367, 35, 5, 122}}, {"Separator3", {250, 153, 120, 4}},
    {"TxtLoc", {253, 36, 115, 20}},    {"TxtSize", {253, 62, 115, 20}},
    {"BtnInject", {280, 126, 60, 22}},
};

TEST_F(WindowTest, StartsTitledAtItsDesignedSizeWithNothingChosen) {
  EXPECT_EQ(window->Title(), "Brackenwolde");
  EXPECT_TRUE(window->Widget()->isVisible());
  EXPECT_EQ(window->ContentSize(), QSize(377, 350));
  // QRect::bottom() is the last row inside the rectangle, so the content area starts one row
  // further down, without gap or overlap.
  EXPECT_EQ(window->Content()->geometry().top(), window->MenuBarWidget()->geometry().bottom() + 1)
      << "the menu bar stands above the content area";

  // The four controls that act on a map start disabled, while the labels and lines, which only
  // show something, are enabled.
  EXPECT_FALSE(Tags().Enabled());
  EXPECT_FALSE(Entries().Enabled());
  EXPECT_FALSE(Intern().Enabled());
  EXPECT_FALSE(Inject().Enabled());
  EXPECT_TRUE(Location().Enabled());
  EXPECT_TRUE(SizeLabel().Enabled());
  for (const char* line : {"Separator1", "Separator2", "Separator3"}) {
    EXPECT_TRUE(window->Find<fw::SeparatorLine>(line).Enabled()) << line;
  }

  EXPECT_EQ(Tags().ListCount(), 0);
  EXPECT_EQ(Tags().ListIndex(), -1);
  EXPECT_EQ(Entries().ListCount(), 0);
  EXPECT_EQ(Entries().ListIndex(), -1);
  EXPECT_FALSE(Intern().Value());
  EXPECT_EQ(Intern().Caption(), "Internalized?");
  EXPECT_EQ(Inject().Caption(), "Inject dds");
  EXPECT_EQ(Location().Text(), "");
  EXPECT_EQ(SizeLabel().Text(), "");

  EXPECT_EQ(window->LoadedMap, nullptr);
  // An ASSERT, since the next two lines dereference the pointer. With no map loaded there is still
  // a reflexive, but an empty one.
  ASSERT_NE(window->CurrentReflexive, nullptr);
  EXPECT_EQ(window->CurrentReflexive->Count, 0);
  EXPECT_EQ(window->CurrentReflexive->Offset, 0);
  EXPECT_FALSE(window->Internal);
  EXPECT_EQ(window->Size, 0);
  EXPECT_EQ(window->Offset, 0);
}

TEST_F(WindowTest, ControlsAreOfTheirKindsAndBehaveAsDesigned) {
  EXPECT_EQ(Tags().ListWidget()->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(Entries().ComboWidget()->isEditable());
  EXPECT_EQ(Inject().ButtonWidget()->focusPolicy(), Qt::NoFocus);
  // Qt keeps an auto-exclusive radio button checked when it is clicked again. This one has to be
  // able to go back off.
  EXPECT_FALSE(Intern().ButtonWidget()->autoExclusive());
  EXPECT_TRUE(window->Find<fw::SeparatorLine>("Separator1").Vertical());
  EXPECT_TRUE(window->Find<fw::SeparatorLine>("Separator2").Vertical());
  EXPECT_FALSE(window->Find<fw::SeparatorLine>("Separator3").Vertical());
  EXPECT_EQ(window->Find<fw::SeparatorLine>("Separator3").FrameWidget()->frameShape(), QFrame::HLine);
  EXPECT_EQ(window->Find<fw::SeparatorLine>("Separator1").FrameWidget()->frameShape(), QFrame::VLine);
  // The fonts of the six controls with text are alike; the separator lines store none.
  EXPECT_EQ(Tags().Widget()->font().pixelSize(), 10);
  EXPECT_EQ(Inject().Widget()->font(), Location().Widget()->font());

  // A mouse click on the button never moves the keyboard focus onto it, while a click on the
  // entry chooser does.
  window->Widget()->show();
  window->Widget()->activateWindow();
  // Widgets gain keyboard focus only in an active window, so the focus checks below would mean
  // nothing before this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window->Widget()));
  // These controls start disabled, and a disabled widget takes no focus from a click.
  Entries().SetEnabled(true);
  Inject().SetEnabled(true);
  Tags().SetEnabled(true);
  // The focus starts on a third control, so that the click on the chooser has to move it visibly.
  Tags().Widget()->setFocus();
  QTest::mouseClick(Entries().Widget(), Qt::LeftButton);
  QTest::keyClick(Entries().Widget(), Qt::Key_Escape);  // closes the drop-down again
  // This is the counter-check: if clicks moved no focus here at all, the button's test below would
  // pass without proving anything.
  ASSERT_TRUE(Entries().Widget()->hasFocus()) << "a click moves the focus in this environment";
  QTest::mouseClick(Inject().Widget(), Qt::LeftButton);
  EXPECT_TRUE(Entries().Widget()->hasFocus());
  EXPECT_FALSE(Inject().Widget()->hasFocus());

  const Qt::WindowFlags flags = window->Widget()->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
}

TEST_F(WindowTest, ResizingKeepsTheTagListToAllEdgesAndTheColumnToTheRight) {
  // The sizes are the designed one, the smallest allowed, and two larger ones.
  for (const QSize size : {QSize(377, 350), QSize(377, 168), QSize(477, 400), QSize(1200, 900)}) {
    SCOPED_TRACE(testing::Message() << size.width() << " by " << size.height());
    window->ResizeContent(size);
    ASSERT_EQ(window->ContentSize(), size);
    // The column moves by the extra width and ignores the height. At 477 wide dx is 100, so
    // RbIntern goes from x 267 to 367.
    const int dx = size.width() - 377;
    for (const Designed& d : kDesign) {
      const QRect at = window->FindControl(d.name).Widget()->geometry();
      // The list keeps 132 pixels free on its right, which is 377 - 245, and fills the full
      // height. At 477 by 400 it is 345 by 400.
      const QRect expected = QString(d.name) == "LbTags"
                                 ? QRect(0, 0, size.width() - 132, size.height())
                                 : d.rect.translated(dx, 0);
      EXPECT_EQ(at, expected) << d.name;
      // The tight case is the height of 168: the separators beside the column end at 36 + 121 =
      // 157 and 35 + 122 = 157, so they still fit.
      EXPECT_TRUE(window->Content()->rect().contains(at)) << d.name << " is wholly visible";
    }
  }
}

TEST_F(WindowTest, SizeStaysWithinItsLimits) {
  window->Widget()->resize(10, 10);
  EXPECT_EQ(window->ContentSize(), QSize(377, 168));
  // Width and height are limited separately: 100 is raised to 377, while 500 is within the range
  // and stays.
  window->ResizeContent(QSize(100, 500));
  EXPECT_EQ(window->ContentSize(), QSize(377, 500));

  // The limits apply to the content area, so the outer window's limits are larger by the height of
  // the menu bar. It is measured because it depends on the style and font.
  const int menu = window->Widget()->height() - window->ContentSize().height();
  EXPECT_GT(menu, 0);
  EXPECT_EQ(window->Widget()->minimumSize(), QSize(377, 168 + menu));
  EXPECT_EQ(window->Widget()->maximumSize(), QSize(32000, 32000 + menu));
  EXPECT_EQ(window->Content()->maximumSize(), QSize(32000, 32000));
}

// Blocks as stored: the window's holds no name, each control's holds its name.
TEST(Window1Design, SettingsBlocksHaveTheirStoredSizes) {
  // Rows are matched to the designs by position, so the table has to stay in the order in which
  // the controls are created.
  struct Expected {
    const char* name;
    int bytes;
    int entries;
  };
  const Expected expected[] = {
      {"LbTags", 210, 43},     {"RbIntern", 132, 23}, {"CbRef", 131, 26},
      {"Separator1", 85, 16},  {"Separator2", 85, 16}, {"Separator3", 85, 16},
      {"TxtLoc", 140, 27},     {"TxtSize", 141, 27},  {"BtnInject", 193, 34},
  };
  const QByteArray windowBlock = Window1::WindowDesign();
  EXPECT_EQ(windowBlock.size(), 113);
  EXPECT_EQ(fw::DecodeSettings(windowBlock, fw::SettingList::ForWindow()).size(), 22u);
  // The list of window settings must have one entry for each number below Count, so a setting
  // added to only one of them fails here.
  EXPECT_EQ(fw::SettingList::ForWindow().Size(), size_t{fw::WindowSetting::Count});

  const auto& designs = Window1::ControlDesigns();
  // An ASSERT, because the loop indexes expected with the position in designs and would otherwise
  // read past its end.
  ASSERT_EQ(designs.size(), std::size(expected));
  for (size_t i = 0; i < designs.size(); ++i) {
    const auto& d = designs[i];
    SCOPED_TRACE(d.name.toStdString());
    EXPECT_EQ(d.name, expected[i].name) << "creation order";
    EXPECT_EQ(d.settings.size(), expected[i].bytes);
    // A block is decoded with the list for its control's kind, so a wrong kind would show up as a
    // wrong number of entries.
    const auto entries = fw::DecodeSettings(d.settings, fw::ControlKinds::SettingsOf(d.kind));
    EXPECT_EQ(entries.size(), size_t(expected[i].entries));
    const auto name = std::find_if(entries.begin(), entries.end(), [](const fw::Setting& s) {
      return s.number == fw::ControlSetting::Name;
    });
    // Without a name entry, name would be the end iterator, and the next line would dereference
    // it.
    ASSERT_NE(name, entries.end());
    EXPECT_EQ(fw::TextOf(*name), d.name);
  }
}

// A window that counts its handler calls and the controls they were given.
class CountingWindow : public Window1 {
 public:
  // The overrides do not call the base class, so the handlers can run without a map or any dialog;
  // each only records its call.
  void LbTags_Change(fw::Control& sender) override { Seen("LbTags_Change", sender); }
  void RbIntern_Action(fw::Control& sender) override { Seen("RbIntern_Action", sender); }
  void CbRef_Change(fw::Control& sender) override { Seen("CbRef_Change", sender); }
  void BtnInject_Action(fw::Control& sender) override { Seen("BtnInject_Action", sender); }
  QStringList calls;

 private:
  // The entry gains " elsewhere" when the sender belongs to another window, so comparing the plain
  // list also checks that each control came from this one.
  void Seen(const QString& handler, fw::Control& sender) {
    calls << handler + " " + sender.Name() + (&sender.Owner() == this ? "" : " elsewhere");
  }
};

TEST(Window1Events, NoHandlerRunsWhileBuiltAndEachLinkDeliversItsControl) {
  // This test has no fixture, so it sets up the plugins and takes everything down itself.
  fw::SetUpPlugins();
  {
    // The inner block lets go of w before the windows and plugins are released at the end.
    auto w = fw::MakeWindow<CountingWindow>("CountingWindow");
    w->Constructor();
    // Building sets the controls' start values, and this shows that doing so reaches none of the
    // four handlers.
    EXPECT_EQ(w->calls, QStringList()) << "while built";

    auto& tags = w->Find<fw::ListBox>("LbTags");
    auto& entries = w->Find<fw::ComboBox>("CbRef");
    auto& intern = w->Find<fw::RadioButton>("RbIntern");
    auto& inject = w->Find<fw::BevelButton>("BtnInject");
    // The controls start disabled, and a disabled button ignores click().
    for (fw::Control* c : std::initializer_list<fw::Control*>{&tags, &entries, &intern, &inject}) {
      c->SetEnabled(true);
    }
    tags.AddRow("a");
    entries.AddRow("bitmap reflexive 0");
    EXPECT_EQ(w->calls, QStringList()) << "adding rows chooses none";
    // Choosing a row from code counts as a change just as a user's choice does, so each of these
    // four lines must give exactly one call, in this order.
    tags.SetListIndex(0);
    entries.SetListIndex(0);
    intern.ButtonWidget()->click();
    inject.Push();
    EXPECT_EQ(w->calls, QStringList({"LbTags_Change LbTags", "CbRef_Change CbRef",
                                     "RbIntern_Action RbIntern", "BtnInject_Action BtnInject"}));
  }
  // Windows and the menu bar are released while the plugins are still up; the plugins go last.
  fw::ReleaseWindowsByClass();
  fw::ReleaseOpenWindows();
  ReleaseMenuBar1();
  fw::TearDownPlugins();
}

}  // namespace
