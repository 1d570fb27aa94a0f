/*
 * Builds the main window from encoded settings blocks and runs its open-file command.
 * ControlDesigns gathers one row per control, and CreateControls0 walks the rows to make, name,
 * configure and link each one. Window1Instance finds the window by name or makes it, then runs
 * Constructor to supply the entry list that the event handlers fill. Opening a map empties the
 * lists and disables the dependent controls before loading; a chosen tag then enables the entry
 * chooser, and a chosen entry enables the radio button and the inject button. LoadedMap and
 * CurrentReflexive carry the state between these steps.
 */
#include "window/Window1.h"

#include <stdexcept>

#include "app/MenuBar1.h"
#include "framework/Yield.h"
#include "framework/qt/Settings.h"

namespace {

namespace C = fw::ControlSetting;

// Filled by position, so the order of the fields matters: {267, 94, 87, 20, kNo, kNo, kYes, kNo}
// is a control at 267, 94 that is locked to the right edge alone.
struct Place {
  int32_t left, top, width, height;
  bool lockLeft, lockTop, lockRight, lockBottom;
};

constexpr bool kYes = true;
constexpr bool kNo = false;

// The settings every control of the window stores. The entry chooser stores no initial parent.
fw::SettingsWriter Common(const QString& name, Place p, bool enabled, bool storesParent = true) {
  fw::SettingsWriter w;
  w.Text(C::Name, name).Integer(C::Index, fw::kNoControlIndex);
  // Passing false leaves the setting out of the block altogether, which differs from storing it
  // empty; EntryChooser is the one caller that does so.
  if (storesParent) w.Text(C::InitialParent, QString());
  w.Integer(C::PanelIndex, 0)
      .Flag(C::Visible, true)
      .Flag(C::Enabled, enabled)
      .Text(C::HelpTag, QString())
      .Flag(C::AutoDeactivate, true)
      .Integer(C::Left, p.left)
      .Integer(C::Top, p.top)
      .Integer(C::Width, p.width)
      .Integer(C::Height, p.height)
      .Flag(C::LockLeft, p.lockLeft)
      .Flag(C::LockTop, p.lockTop)
      .Flag(C::LockRight, p.lockRight)
      .Flag(C::LockBottom, p.lockBottom);
  return w;
}

// Appends to the caller's writer and hands the same one back, so w must be a named writer that
// outlives the chain.
fw::SettingsWriter& SystemFont(fw::SettingsWriter& w) {
  return w.Text(C::TextFont, "System")
      .Integer(C::TextSize, 10)
      .Flag(C::Bold, false)
      .Flag(C::Italic, false)
      .Flag(C::Underline, false);
}

fw::SettingsWriter& NoDataBinding(fw::SettingsWriter& w) {
  return w.Text(C::DataSource, QString()).Text(C::DataField, QString());
}

// Starts disabled; FileOpenFile_Action enables it once the rows are in. It is the one control
// locked on all four edges, so it takes up the change when the window is resized.
QByteArray TagList() {
  namespace L = fw::ListBoxSetting;
  fw::SettingsWriter w = Common("LbTags", {0, 0, 245, 350, kYes, kYes, kYes, kYes}, false);
  SystemFont(w)
      .Integer(L::ColumnCount, 1)
      .Text(L::ColumnWidths, QString())
      .Flag(L::HasHeading, false)
      .Integer(L::HeadingIndex, -1)
      .Text(L::InitialValue, QString())
      .Integer(L::SelectionType, 0)
      .Flag(L::RequiresSelection, false)
      .Flag(L::Hierarchical, false)
      .Flag(L::EnableDrag, false)
      .Flag(L::EnableDragReorder, false)
      .Flag(L::ColumnsResizable, false)
      .Flag(L::ScrollbarVertical, true)
      .Flag(L::ScrollbarHorizontal, false)
      .Flag(L::AutoHideScrollbars, true)
      .Integer(L::GridLinesHorizontal, 0)
      .Integer(L::GridLinesVertical, 0)
      .Integer(L::DefaultRowHeight, -1)
      .Flag(C::UseFocusRing, true);
  NoDataBinding(w).Integer(L::ScrollWidth, -1).Integer(L::ScrollOffset, 0);
  return w.Block();
}

// Starts disabled, because its handler needs a chosen entry; CbRef_Change enables it.
QByteArray InternalizedButton() {
  namespace R = fw::RadioButtonSetting;
  fw::SettingsWriter w = Common("RbIntern", {267, 94, 87, 20, kNo, kNo, kYes, kNo}, false);
  SystemFont(w).Text(R::Caption, "Internalized?").Flag(R::Value, false);
  return w.Block();
}

// Starts disabled and empty; LbTags_Change enables it and adds one row per entry of the chosen
// tag.
QByteArray EntryChooser() {
  namespace B = fw::ComboBoxSetting;
  fw::SettingsWriter w = Common("CbRef", {250, 14, 121, 20, kNo, kNo, kYes, kNo}, false, false);
  SystemFont(w)
      .Text(B::InitialValue, QString())
      .Integer(B::ListIndex, 0)
      .Flag(B::AutoComplete, false)
      .Flag(C::UseFocusRing, true);
  NoDataBinding(w);
  return w.Block();
}

// Stores the common settings only. The rectangle decides the direction: 5 by 121 stands upright,
// 120 by 4 lies flat.
QByteArray Separator(const QString& name, Place p) { return Common(name, p, true).Block(); }

// The text starts empty and is set by CbRef_Change once an entry's offset and size are read.
QByteArray Label(const QString& name, Place p) {
  namespace S = fw::StaticTextSetting;
  fw::SettingsWriter w = Common(name, p, true);
  SystemFont(w)
      .Text(S::Text, QString())
      .Integer(S::TextAlign, 1)
      .Colour(S::TextColor, {0, 0, 0})
      .Flag(S::Multiline, false);
  NoDataBinding(w);
  return w.Block();
}

QByteArray InjectButton() {
  namespace B = fw::BevelButtonSetting;
  fw::SettingsWriter w = Common("BtnInject", {280, 126, 60, 22, kNo, kNo, kYes, kNo}, false);
  SystemFont(w)
      .Text(B::Caption, "Inject dds")
      .Integer(B::CaptionAlign, 3)
      .Integer(B::CaptionPlacement, 1)
      .Integer(B::CaptionDelta, 0)
      .Integer(B::IconAlign, 0)
      .Integer(B::IconDX, 0)
      .Integer(B::IconDY, 0)
      .Integer(B::Bevel, 0)
      .Integer(B::ButtonType, 0)
      .Integer(B::HasMenu, 0)
      .Integer(B::MenuValue, 0)
      .Flag(B::Value, false)
      .Flag(B::AcceptFocus, false);
  return w.Block();
}

}  // namespace

// The minimum width equals the starting width of 377, so the window can grow sideways but not
// shrink. The height may drop from 350 to 168, which still shows the right-hand controls: the
// lowest, Separator3, ends at 153 + 4 = 157.
QByteArray Window1::WindowDesign() {
  namespace W = fw::WindowSetting;
  fw::SettingsWriter w;
  w.Integer(W::Placement, 0)
      .Integer(W::Width, 377)
      .Integer(W::Height, 350)
      .Integer(W::MinWidth, 377)
      .Integer(W::MinHeight, 168)
      .Integer(W::MaxWidth, 32000)
      .Integer(W::MaxHeight, 32000)
      .Integer(W::Frame, 0)
      .Flag(W::Composite, false)
      .Flag(W::HasBackColor, false)
      .Colour(W::BackColor, {255, 255, 255})
      .Text(W::Title, "Brackenwolde")
      .Flag(W::Visible, true)
      .Flag(W::FullScreen, false)
      .Flag(W::MenuBarVisible, true)
      .Flag(W::CloseBox, true)
      .Flag(W::Resizeable, true)
      .Flag(W::LiveResize, true)
      .Flag(W::MaximizeBox, false)
      .Flag(W::MinimizeBox, true)
      .Text(W::BalloonHelp, QString())
      .Integer(W::MacProcID, 0);
  return w.Block();
}

const std::vector<Window1::ControlDesign>& Window1::ControlDesigns() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Each name here must match the strings passed to Find in the handlers. Rows without an
  // event carry a null handler.
  static const std::vector<ControlDesign> designs = {
      {"LbTags", "ListBox", TagList(), "Change", &Window1::LbTags_Change},
      {"RbIntern", "RadioButton", InternalizedButton(), "Action", &Window1::RbIntern_Action},
      {"CbRef", "ComboBox", EntryChooser(), "Change", &Window1::CbRef_Change},
      {"Separator1", "SeparatorLine",
       Separator("Separator1", {248, 36, 5, 121, kNo, kNo, kYes, kNo}), QString(), nullptr},
      {"Separator2", "SeparatorLine",
       Separator("Separator2", {367, 35, 5, 122, kNo, kNo, kYes, kNo}), QString(), nullptr},
      {"Separator3", "SeparatorLine",
       Separator("Separator3", {250, 153, 120, 4, kNo, kNo, kYes, kNo}), QString(), nullptr},
      {"TxtLoc", "StaticText", Label("TxtLoc", {253, 36, 115, 20, kNo, kNo, kYes, kNo}),
       QString(), nullptr},
      {"TxtSize", "StaticText", Label("TxtSize", {253, 62, 115, 20, kNo, kNo, kYes, kNo}),
       QString(), nullptr},
      {"BtnInject", "BevelButton", InjectButton(), "Action", &Window1::BtnInject_Action},
  };
  return designs;
}

void Window1::Layout() {
  // The menu item accessors below look their items up by name, so they depend on the bar set here.
  SetMenuBar(MenuBar1Instance());
  ApplySettings(WindowDesign());
}

void Window1::CreateControls() { CreateControls0(); }

void Window1::CreateControls0() {
  for (const ControlDesign& d : ControlDesigns()) {
    // The control has to be added under its name first, since the next lines look it up by that
    // name.
    AddControl(NewControl(d.kind), d.name);
    FindControl(d.name).ApplySettings(d.settings);
    if (d.handler != nullptr) LinkEvent(d.name, d.event, d.handler);
  }
}

fw::MenuItem& Window1::EditMenu() { return MenuItemNamed("EditMenu"); }
fw::MenuItem& Window1::EditSelectAll() { return MenuItemNamed("EditSelectAll"); }
fw::MenuItem& Window1::UntitledMenu0() { return MenuItemNamed("UntitledMenu0"); }
fw::MenuItem& Window1::EditClear() { return MenuItemNamed("EditClear"); }
fw::MenuItem& Window1::EditPaste() { return MenuItemNamed("EditPaste"); }
fw::MenuItem& Window1::EditCopy() { return MenuItemNamed("EditCopy"); }
fw::MenuItem& Window1::EditCut() { return MenuItemNamed("EditCut"); }
fw::MenuItem& Window1::UntitledMenu1() { return MenuItemNamed("UntitledMenu1"); }
fw::MenuItem& Window1::EditUndo() { return MenuItemNamed("EditUndo"); }
fw::MenuItem& Window1::FileMenu() { return MenuItemNamed("FileMenu"); }

fw::QuitMenuItem& Window1::FileQuit() {
  // The pointer form of the cast gives null on a mismatch, which is turned into an error that
  // names the item instead of a plain bad_cast.
  auto* quit = dynamic_cast<fw::QuitMenuItem*>(&MenuItemNamed("FileQuit"));
  if (quit == nullptr) throw std::logic_error("menu item FileQuit is not a quit item");
  return *quit;
}

fw::MenuItem& Window1::UntitledSeparator() { return MenuItemNamed("UntitledSeparator"); }
fw::MenuItem& Window1::FileOpenFile() { return MenuItemNamed("FileOpenFile"); }

void Window1::AddMenuHandlers(fw::Window& target) {
  auto* window = dynamic_cast<Window1*>(&target);
  if (window == nullptr) throw std::logic_error("the open-file command belongs to a Window1");
  // The handler captures a plain pointer and does not keep the window alive, so it must not run
  // after the window is gone.
  AddMenuHandler("FileOpenFile", [window] { return window->FileOpenFile_Action(); });
}

bool Window1::FileOpenFile_Action() {
  LoadedMap = std::make_shared<HaloPcMap>();
  Find<fw::ListBox>("LbTags").DeleteAllRows();
  auto& entries = Find<fw::ComboBox>("CbRef");
  entries.DeleteAllRows();
  entries.SetEnabled(false);
  Find<fw::RadioButton>("RbIntern").SetEnabled(false);
  Find<fw::BevelButton>("BtnInject").SetEnabled(false);

  // Comes after the clearing, so an exception here leaves an empty list and disabled controls, not
  // rows of the previous map. The previous map has already been let go by then.
  LoadedMap->LoadMap();

  auto& tags = Find<fw::ListBox>("LbTags");
  for (const std::string& name : LoadedMap->SortedPaths) {
    tags.AddRow(RowText(name));
    fw::Yield();
  }
  tags.SetEnabled(true);
  return false;
}

// LbTags_Change and CbRef_Change dereference this list without a check, so it must exist before
// any event arrives. LoadedMap stays null until a map is opened.
void Window1::Constructor() { CurrentReflexive = std::make_shared<Reflexive>(); }

Window1::~Window1() {
  // The explicit order matters: left to themselves, members are destroyed in reverse order of
  // declaration, which would release the entry list before the map.
  LoadedMap.reset();
  CurrentReflexive.reset();
}

QString Window1::RowText(const std::string& name) {
  // Latin-1 turns each byte into the character of the same code, so byte 0xE9 becomes U+00E9.
  // Decoding as UTF-8 would replace malformed bytes, and the tag could no longer be found by its
  // row.
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// Lossless only for characters up to U+00FF, which are the only ones RowText produces.
std::string Window1::TagName(const QString& rowText) { return rowText.toLatin1().toStdString(); }

std::shared_ptr<Window1> Window1Instance() {
  // A kept window is returned as it is, without running Constructor again, which would swap its
  // entry list for an empty one.
  if (const std::shared_ptr<fw::Window> kept = fw::FindWindow("Window1")) {
    auto window = std::dynamic_pointer_cast<Window1>(kept);
    if (!window) throw std::logic_error("the window kept as Window1 is of another class");
    return window;
  }
  std::shared_ptr<Window1> window = fw::MakeWindow<Window1>("Window1");
  window->Constructor();
  return window;
}
