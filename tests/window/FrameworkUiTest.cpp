// The framework layer on its own: settings blocks, controls and their events, finding by name,
// and the report for errors nobody handled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QListView>
#include <QMainWindow>
#include <QRadioButton>

#include "framework/Dialogs.h"
#include "framework/qt/Controls.h"
#include "framework/qt/ErrorReport.h"
#include "framework/qt/Settings.h"
#include "framework/qt/Window.h"

using ::testing::HasSubstr;

namespace {

namespace CS = fw::ControlSetting;

TEST(SettingsBlock, EncodesEachTypeBigEndianAndDecodesBack) {
  fw::SettingsWriter w;
  w.Flag(4, true).Integer(14, -2).Colour(10, {1, 2, 255}).Text(0, QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"));
  // Each entry is a two-byte setting number and its value: one byte for a flag, four for an
  // integer, three for a colour, and for text a four-byte length with the UTF-8 bytes. The text
  // has four characters but a length of 6, since two of them take two bytes each. The explicit
  // size is needed because the literal holds zero bytes.
  const QByteArray expected("\x00\x04\x01"
                            "\x00\x0e\xff\xff\xff\xfe"
                            "\x00\x0a\x01\x02\xff"
                            "\x00\x00\x00\x00\x00\x06Gr\xc3\xbc\xc3\x9f",
                            3 + 6 + 5 + 12);
  EXPECT_EQ(w.Block(), expected);
  EXPECT_EQ(w.Entries(), 4);

  // A setting's number is its position in this list: Text at 0, Colour at 10, Integer at 14. The
  // block itself carries no types, so the decoder needs the list to know how to read each value.
  const fw::SettingList list("test", {fw::SettingType::Text, fw::SettingType::Flag, fw::SettingType::Flag,
                                      fw::SettingType::Flag, fw::SettingType::Flag, fw::SettingType::Flag,
                                      fw::SettingType::Flag, fw::SettingType::Flag, fw::SettingType::Flag,
                                      fw::SettingType::Flag, fw::SettingType::Colour, fw::SettingType::Flag,
                                      fw::SettingType::Flag, fw::SettingType::Flag, fw::SettingType::Integer});
  const std::vector<fw::Setting> decoded = fw::DecodeSettings(w.Block(), list);
  const std::vector<fw::Setting> want = {{4, true}, {14, int32_t{-2}}, {10, fw::Rgb{1, 2, 255}},
                                         {0, QString::fromUtf8("Gr\xc3\xbc\xc3\x9f")}};
  EXPECT_EQ(decoded, want);
  // Writing the decoded settings again must give the same bytes, which also shows that their order
  // (4, 14, 10, 0) is kept and not sorted.
  fw::SettingsWriter again;
  for (const fw::Setting& s : decoded) again.Add(s);
  EXPECT_EQ(again.Block(), expected);
}

TEST(SettingsBlock, RejectsBlocksThatDoNotDecode) {
  const fw::SettingList& list = fw::ControlKinds::SettingsOf("StaticText");
  const QByteArray name = fw::SettingsWriter().Text(CS::Name, "TxtLoc").Block();
  struct Case {
    const char* what;
    QByteArray block;
    const char* error;
  };
  // The text case announces nine bytes and holds three. Its literal is split before "abc" because
  // a, b and c are hex digits and would otherwise be read as part of the \x09 escape.
  const Case cases[] = {
      {"half a number", QByteArray("\x00", 1), "cut short"},
      {"integer cut", QByteArray("\x00\x0e\x00\x00", 4), "integer cut short"},
      {"text longer than the block", QByteArray("\x00\x00\x00\x00\x00\x09" "abc", 9), "text cut short"},
      {"a setting the kind lacks", fw::SettingsWriter().Flag(99, true).Block(), "unknown setting 99"},
      {"a setting twice", name + name, "occurs twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      fw::DecodeSettings(c.block, list);
      // ADD_FAILURE records the failure without leaving the loop, so the remaining cases still
      // run.
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
      // The message must also name the list the block was decoded against, so that a bad block can
      // be traced to its kind of control.
      EXPECT_THAT(e.what(), HasSubstr("StaticText"));
    }
  }
}

// Gives each test an empty window called Plain, with the plug-in kinds set up and scripted dialogs
// that collect messages. TearDown undoes this in reverse: the window goes first, while the dialogs
// and plug-ins its controls may use are still there.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::SetUpPlugins();
    previous_ = fw::SetDialogs(dialogs);
    window = std::make_shared<fw::Window>();
    window->Build("Plain");
  }
  void TearDown() override {
    window.reset();
    fw::SetDialogs(previous_);
    fw::TearDownPlugins();
  }
  // Hands the new control to the window, then looks it up again as T, so a kind that does not
  // match T throws here. The reference is good only as long as the window keeps the control.
  template <class T>
  T& Add(const QString& kind, const QString& name) {
    window->AddControl(window->NewControl(kind), name);
    return window->Find<T>(name);
  }
  // Counts the control's events by name.
  QStringList& Record(fw::Control& c, const QString& event) {
    // All recorded controls write to the one list, so a test sees the order of events across
    // controls as well as their number. The handler holds a pointer to the fixture, which outlives
    // the window.
    c.LinkEvent(event, [this, event](fw::Control& sender) { events << sender.Name() + " " + event; });
    return events;
  }

  std::shared_ptr<fw::ScriptedDialogs> dialogs = std::make_shared<fw::ScriptedDialogs>();
  std::shared_ptr<fw::Window> window;
  QStringList events;

 private:
  std::shared_ptr<fw::Dialogs> previous_;
};

TEST_F(ControlsTest, ListsRaiseChangeWhenTheChosenRowChangesAndOnlyThen) {
  auto& list = Add<fw::ListBox>("ListBox", "List");
  auto& combo = Add<fw::ComboBox>("ComboBox", "Combo");
  Record(list, "Change");
  Record(combo, "Change");
  for (const char* row : {"x", "y"}) {
    list.AddRow(row);
    combo.AddRow(row);
  }
  EXPECT_EQ(events, QStringList()) << "adding rows chooses none";
  // The rows reach the widgets in a pass of the event loop, as during a fill that yields.
  QCoreApplication::processEvents();
  auto* box = static_cast<QComboBox*>(combo.Widget());
  EXPECT_EQ(box->count(), 2);
  // QComboBox by itself makes the first row current when rows arrive in an empty box. The control
  // has to undo that, or the widget would show a choice the program never made.
  EXPECT_EQ(box->currentIndex(), -1);
  EXPECT_EQ(static_cast<QListView*>(list.Widget())->model()->rowCount(), 2);
  EXPECT_EQ(events, QStringList()) << "showing rows chooses none";
  EXPECT_EQ(combo.ComboWidget()->currentIndex(), -1);
  EXPECT_EQ(list.Text(), "");
  EXPECT_EQ(combo.Text(), "");

  list.SetListIndex(1);
  combo.SetListIndex(1);
  list.SetListIndex(1);  // the same row again
  EXPECT_EQ(list.Text(), "y");
  EXPECT_EQ(combo.Text(), "y");
  list.AddRow("z");
  combo.AddRow("z");
  EXPECT_EQ(combo.ListIndex(), 1) << "a row added keeps the chosen one";
  list.DeleteAllRows();
  combo.DeleteAllRows();
  // The first pair comes from choosing row 1, the second from deleting the rows, which takes the
  // choice from 1 to -1. Choosing row 1 again and adding "z" raise nothing.
  EXPECT_EQ(events, QStringList({"List Change", "Combo Change", "List Change", "Combo Change"}));
  EXPECT_EQ(list.ListIndex(), -1);
  EXPECT_EQ(combo.ListIndex(), -1);
  // The lists are empty by now, so even row 0 is out of range.
  EXPECT_THROW(list.List(0), std::out_of_range);
  EXPECT_THROW(combo.List(-1), std::out_of_range);
}

TEST_F(ControlsTest, RowsAddedReachTheWidgetWhenTheProgramNextLooksOrChooses) {
  auto& list = Add<fw::ListBox>("ListBox", "List");
  auto& combo = Add<fw::ComboBox>("ComboBox", "Combo");
  Record(list, "Change");
  Record(combo, "Change");
  for (const char* row : {"a", "b", "c"}) {
    list.AddRow(row);
    combo.AddRow(row);
  }
  // The count and the texts must be right at once, even while the rows are still waiting to reach
  // the widget.
  EXPECT_EQ(list.ListCount(), 3);
  EXPECT_EQ(combo.List(2), "c");
  // Chosen at once, without a pass of the event loop.
  list.SetListIndex(2);
  // Choosing has to bring the waiting rows to the widget first; otherwise row 2 would not exist
  // there yet.
  combo.SetListIndex(2);
  EXPECT_EQ(list.Text(), "c");
  EXPECT_EQ(combo.Text(), "c");
  list.AddRow("d");
  combo.AddRow("d");
  // No event loop pass has run since "d" was added, so asking for the widget must itself hand over
  // the waiting row.
  EXPECT_EQ(list.ListWidget()->model()->rowCount(), 4);
  EXPECT_EQ(combo.ComboWidget()->count(), 4);
  EXPECT_EQ(combo.ComboWidget()->itemText(3), "d");
  EXPECT_EQ(list.ListIndex(), 2);
  EXPECT_EQ(combo.ListIndex(), 2);
  // One event each: handing "d" over late must neither repeat the Change nor move the choice.
  EXPECT_EQ(events, QStringList({"List Change", "Combo Change"}));

  // A control that goes while rows wait for the event loop leaves nothing behind to run.
  std::unique_ptr<fw::Control> gone = window->NewControl("ListBox");
  // This list is never added to the window, so resetting the pointer destroys it while its row is
  // still waiting.
  dynamic_cast<fw::ListBox&>(*gone).AddRow("x");
  gone.reset();
  // Work still queued for the destroyed list would run here and touch freed memory.
  QCoreApplication::processEvents();
}

TEST_F(ControlsTest, ListRowsAreOfTheDesignedHeightOrOfTheFont) {
  namespace L = fw::ListBoxSetting;
  struct Case {
    int32_t designed;
    int expected;  // 0: the font's, the same for every row
  };
  // Both -1 and 0 stand for no designed height, so the font decides; 30 is taken as it is.
  for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{30, 30}}) {
    SCOPED_TRACE(c.designed);
    // Gives List0, List1 and List31. The names must differ because the window refuses a name
    // already taken.
    const QString name = QString("List%1").arg(c.designed + 1);
    auto& list = Add<fw::ListBox>("ListBox", name);
    // The block carries the control's own name, since settings that name another control are
    // rejected.
    list.ApplySettings(fw::SettingsWriter().Text(CS::Name, name).Integer(L::DefaultRowHeight, c.designed).Block());
    // The empty row would show up a height measured from each row's own text.
    for (const char* row : {"first", "", "a much longer row than the others"}) list.AddRow(row);
    QListView* view = list.ListWidget();
    const int height = view->visualRect(view->model()->index(0, 0)).height();
    if (c.expected > 0) EXPECT_EQ(height, c.expected);
    else EXPECT_EQ(height, view->sizeHintForRow(0));
    // Keeps the comparison above from passing with both heights zero.
    EXPECT_GT(height, 0);
    for (int row = 1; row < 3; ++row) {
      EXPECT_EQ(view->visualRect(view->model()->index(row, 0)).height(), height) << row;
    }
  }
}

TEST_F(ControlsTest, TheDropDownOpensAsWideAsItsWidestRowAndShowsEveryRow) {
  auto& combo = Add<fw::ComboBox>("ComboBox", "Combo");
  combo.Widget()->setGeometry(0, 0, 121, 20);
  const QString wide = "bitmap reflexive " + QString(60, 'w');
  // The widest row sits in the middle, so a width measured from only the first or last rows would
  // be too small.
  for (int i = 0; i < 3000; ++i) combo.AddRow(i == 1234 ? wide : "bitmap reflexive " + QString::number(i));
  window->Widget()->show();
  QComboBox* box = combo.ComboWidget();
  box->showPopup();
  QAbstractItemModel* model = box->view()->model();
  // Measures the opened list and not the box, which stays 121 pixels wide and is far narrower than
  // the 60 letters.
  EXPECT_GE(box->view()->width(), box->fontMetrics().horizontalAdvance(wide));
  EXPECT_EQ(model->index(0, 0).data().toString(), "bitmap reflexive 0");
  EXPECT_EQ(model->index(2999, 0).data().toString(), "bitmap reflexive 2999");
  EXPECT_EQ(model->index(1234, 0).data().toString(), wide);
  box->hidePopup();
}

TEST_F(ControlsTest, ARadioButtonClickSwitchesItOnAndNeverOff) {
  auto& radio = Add<fw::RadioButton>("RadioButton", "Radio");
  Record(radio, "Action");
  radio.SetValue(true);
  radio.SetValue(false);
  EXPECT_EQ(events, QStringList()) << "the program's changes raise nothing";
  // click() takes the path of a user's click through Qt, unlike SetValue above, which can also
  // switch the button off.
  radio.ButtonWidget()->click();
  EXPECT_TRUE(radio.Value());
  radio.ButtonWidget()->click();
  EXPECT_TRUE(radio.Value()) << "a click on a button that is on leaves it on";
  // The second click raises Action too, although the value stays the same: the event stands for
  // the click, not for a change.
  EXPECT_EQ(events, QStringList({"Radio Action", "Radio Action"}));
}

TEST_F(ControlsTest, FindingByNameAndKindAndLinkingAreChecked) {
  Add<fw::StaticText>("StaticText", "Label");
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* error;
  };
  // Each action is a lambda so that it throws inside the loop's try block and not while the table
  // is built. None of them leaves a control behind, so the cases do not depend on their order.
  const Case cases[] = {
      {"missing name", [&] { window->FindControl("Nothing"); }, "has no control Nothing"},
      {"wrong kind", [&] { window->Find<fw::ListBox>("Label"); }, "Label of window Plain is a StaticText"},
      {"name taken", [&] { window->AddControl(window->NewControl("ListBox"), "Label"); }, "has a control Label"},
      {"unknown event", [&] { window->FindControl("Label").LinkEvent("Change", [](fw::Control&) {}); },
       "StaticText Label: has no event Change"},
      {"unknown kind", [&] { window->NewControl("Slider"); }, "control kind Slider is not set up"},
      {"settings of another control",
       [&] { window->FindControl("Label").ApplySettings(fw::SettingsWriter().Text(CS::Name, "Other").Block()); },
       "settings of another control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.act();
      // Misuse must show as a logic_error. A runtime_error is not caught below and would fail the
      // test.
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
  }
  // The fixture's TearDown makes this call again, so a second one must do no harm.
  fw::TearDownPlugins();
  EXPECT_THROW(window->NewControl("BevelButton"), std::logic_error) << "plug-ins taken down";
  EXPECT_NO_THROW(window->NewControl("ListBox")) << "built-in kinds stay";
}

TEST_F(ControlsTest, AnErrorInAHandlerIsReportedAndTheNextEventStillRuns) {
  auto& button = Add<fw::BevelButton>("BevelButton", "Button");
  int runs = 0;
  button.LinkEvent("Action", [&](fw::Control&) {
    // The first run throws a standard exception, whose text is shown as it is. The second throws
    // an int, which carries no text, so a fixed message has to take its place.
    if (++runs == 1) throw std::runtime_error("Cannot open a.map: No such file or directory");
    throw 42;
  });
  // Push must return normally although the handler throws; an error that got through would end the
  // test before the second push.
  button.Push();
  button.Push();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(dialogs->messages, QStringList({"Cannot open a.map: No such file or directory",
                                            "An error of an unknown kind occurred."}));

  button.SetEnabled(false);
  button.Push();
  EXPECT_EQ(runs, 2) << "a disabled button raises nothing";
}

TEST_F(ControlsTest, MenuHandlersRunByItemNameAndTheirErrorsAreReported) {
  auto bar = std::make_shared<fw::MenuBar>();
  auto menu = std::make_shared<fw::MenuItem>();
  menu->SetName("M");
  menu->SetText("&M");
  auto item = std::make_shared<fw::MenuItem>();
  item->SetName("MItem");
  item->SetText("&Item");
  menu->Append(item);
  bar->Append(menu);
  window->SetMenuBar(bar);
  // The action is found by the item's name; its text "&Item" only sets the label and the shortcut
  // letter.
  QAction* action = window->MenuAction("MItem");
  ASSERT_NE(action, nullptr);
  EXPECT_FALSE(action->isEnabled()) << "without automatic enabling or a handler";
  int runs = 0;
  // The return is never reached, but it makes the lambda's return type bool.
  window->AddMenuHandler("MItem", [&] {
    ++runs;
    throw std::runtime_error("failed");
    return true;
  });
  EXPECT_TRUE(action->isEnabled());
  // trigger() does nothing on a disabled action, so the handler runs only because adding it
  // enabled the item. The error must be caught before it reaches Qt, which does not support
  // exceptions passing through its signal calls.
  action->trigger();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dialogs->messages, QStringList({"failed"}));
}

}  // namespace
