#include "framework/qt/Controls.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <stdexcept>

#include "framework/qt/ErrorReport.h"
#include "framework/qt/Window.h"

namespace fw {

namespace {

using T = SettingType;
namespace CS = ControlSetting;

// Returns the error instead of throwing it, so callers can throw it or reuse its text. A missing
// event reads like "ListBox (unnamed): has no event Foo".
std::logic_error KindError(const Control& c, const QString& what) {
  return std::logic_error(
      QString("%1 %2: %3").arg(c.Kind(), c.Name().isEmpty() ? "(unnamed)" : c.Name(), what)
          .toStdString());
}

// Only types are listed, so a setting is tied to its type by position; an entry added or moved
// shifts those after it. The list is static because each Control keeps a pointer to its kind's
// list.
const SettingList& ListBoxSettings() {
  static const SettingList list = SettingList::ForControlKind("ListBox", {
      T::Integer, T::Text, T::Flag, T::Integer, T::Text,    // ColumnCount..InitialValue
      T::Integer, T::Flag, T::Flag, T::Flag, T::Flag,       // SelectionType..EnableDragReorder
      T::Flag, T::Flag, T::Flag, T::Flag,                   // ColumnsResizable..AutoHideScrollbars
      T::Integer, T::Integer, T::Integer, T::Integer, T::Integer,  // grid lines..ScrollOffset
  });
  return list;
}

const SettingList& ComboBoxSettings() {
  static const SettingList list =
      SettingList::ForControlKind("ComboBox", {T::Text, T::Text, T::Integer, T::Flag});
  return list;
}

const SettingList& RadioButtonSettings() {
  static const SettingList list = SettingList::ForControlKind("RadioButton", {T::Text, T::Flag});
  return list;
}

const SettingList& StaticTextSettings() {
  static const SettingList list =
      SettingList::ForControlKind("StaticText", {T::Text, T::Integer, T::Colour, T::Flag});
  return list;
}

const SettingList& BevelButtonSettings() {
  static const SettingList list = SettingList::ForControlKind("BevelButton", {
      T::Text, T::Integer, T::Integer, T::Integer,  // Caption, CaptionAlign, CaptionPlacement, CaptionDelta
      T::Text, T::Integer, T::Integer, T::Integer,  // Icon, IconAlign, IconDX, IconDY
      T::Integer, T::Integer, T::Integer, T::Integer,  // Bevel, ButtonType, HasMenu, MenuValue
      T::Flag, T::Flag,                             // Value, AcceptFocus
  });
  return list;
}

const SettingList& SeparatorLineSettings() {
  static const SettingList list = SettingList::ForControlKind("SeparatorLine", {});
  return list;
}

// Rows given as one text, one row per line.
QStringList Rows(const QString& text) {
  // Splitting an empty text would give one empty row, where none is wanted.
  if (text.isEmpty()) return {};
  QString t = text;
  // The pair "\r\n" has to be replaced first, or it would become two line breaks. "a\r\nb\rc"
  // yields three rows; a trailing line break yields a last, empty row.
  t.replace("\r\n", "\n").replace('\r', '\n');
  return t.split('\n');
}

// Alignment numbers of static texts: 0 the default, 1 left, 2 centre, 3 right.
Qt::Alignment TextAlignment(int32_t v) {
  switch (v) {
    case 2: return Qt::AlignHCenter;
    case 3: return Qt::AlignRight;
    // Numbers 0 and 1 end up here, as does any unknown number.
    default: return Qt::AlignLeft;
  }
}

// A drop-down that cuts the chosen row's text in the middle when it is wider than the box, so
// that its end ("bitmap reflexive 149") stays in sight instead of being clipped.
class MiddleElidingComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;

  QString ShownText() const {
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    return fontMetrics().elidedText(opt.currentText, Qt::ElideMiddle, field.width() - 2);
  }

  // Qt measures the text of every row for the drop-down's width, which takes seconds for a
  // very long list: its rows (a RowModel) are measured for the widest alone.
  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    opt.currentText = ShownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
  }
};

// A radio button that a click switches on and never off.
class OneWayRadioButton : public QRadioButton {
 public:
  using QRadioButton::QRadioButton;

 protected:
  // Qt calls this on a click. The inherited version would toggle, switching a checked button off,
  // because RadioButton turns auto-exclusion off.
  void nextCheckState() override { setChecked(true); }
};

// A null factory marks a kind whose settings are known but which cannot be made at present.
struct KindEntry {
  ControlKinds::Factory factory;
  const SettingList* settings;
  bool plugin;
};

// The one table of kinds, built on first use. Register, SetUpPlugins and TearDownPlugins change
// factories in place but never add or remove a kind.
std::map<QString, KindEntry>& Kinds() {
  static std::map<QString, KindEntry> kinds = {
      {"ListBox", {[](Window& w) { return std::make_unique<ListBox>(w); }, &ListBoxSettings(), false}},
      {"ComboBox", {[](Window& w) { return std::make_unique<ComboBox>(w); }, &ComboBoxSettings(), false}},
      {"RadioButton",
       {[](Window& w) { return std::make_unique<RadioButton>(w); }, &RadioButtonSettings(), false}},
      {"StaticText",
       {[](Window& w) { return std::make_unique<StaticText>(w); }, &StaticTextSettings(), false}},
      // Plug-in kinds: made only once SetUpPlugins has run.
      {"BevelButton", {nullptr, &BevelButtonSettings(), true}},
      {"SeparatorLine", {nullptr, &SeparatorLineSettings(), true}},
  };
  return kinds;
}

}  // namespace

// ---- Control

Control::Control(Window& owner, QWidget* widget, QString kind, const SettingList& settings)
    : owner_(owner), widget_(widget), kind_(std::move(kind)), settings_(&settings) {
  // The starting rectangle, kept for any edge or size that the settings block leaves out.
  designed_ = widget_->geometry();
}

Control::~Control() = default;

bool Control::Enabled() const { return widget_->isEnabled(); }
void Control::SetEnabled(bool enabled) { widget_->setEnabled(enabled); }
// Asks relative to the parent, so the answer is the control's own state even while its window is
// not yet shown.
bool Control::Visible() const { return widget_->isVisibleTo(widget_->parentWidget()); }

// Each event has one handler: linking again replaces the earlier one. An event the kind does not
// offer is a programming error and throws.
void Control::LinkEvent(const QString& event, std::function<void(Control&)> handler) {
  if (!Events().contains(event)) throw KindError(*this, "has no event " + event);
  handlers_[event] = std::move(handler);
}

void Control::Raise(const QString& event) {
  // Events from a window that is not live are dropped, not queued.
  if (!owner_.Live()) return;
  const auto it = handlers_.find(event);
  if (it == handlers_.end()) return;
  // A copy, because the handler may link a new handler to the same event and so replace the stored
  // function while it runs.
  const std::function<void(Control&)> handler = it->second;
  Dispatch([&] { handler(*this); });
}

// The number alone decides the route: those below KindOwn are common to all kinds, the others
// belong to this kind. Settings take effect in the order DecodeSettings yields them, which matters
// where one depends on another.
void Control::ApplySettings(const QByteArray& block) {
  for (const Setting& s : DecodeSettings(block, *settings_)) {
    if (s.number < CS::KindOwn) ApplyCommon(s);
    else ApplyOwn(s);
  }
  // Position and size settings only change designed_, so the widget moves once, to the complete
  // rectangle. SettingsApplied follows because it may depend on that rectangle.
  widget_->setGeometry(designed_);
  SettingsApplied();
}

void Control::ApplyCommon(const Setting& s) {
  // Works on a copy of the present font, so each font setting changes one property and keeps what
  // earlier ones set.
  QFont font = widget_->font();
  switch (s.number) {
    case CS::Name:
      // The name is checked, not assigned: a block that carries another name was meant for a
      // different control.
      if (TextOf(s) != name_) throw KindError(*this, "settings of another control, " + TextOf(s));
      break;
    case CS::InitialParent:
      if (!TextOf(s).isEmpty()) throw KindError(*this, "controls inside other controls are not supported");
      break;
    case CS::Visible: widget_->setVisible(FlagOf(s)); break;
    case CS::Enabled: widget_->setEnabled(FlagOf(s)); break;
    case CS::HelpTag: widget_->setToolTip(TextOf(s)); break;
    case CS::TabStop:
      // Only a false value acts; a true one leaves the focus policy the widget already has.
      if (!FlagOf(s)) widget_->setFocusPolicy(Qt::NoFocus);
      break;
    // moveLeft and moveTop keep the size, and setWidth and setHeight keep the top left corner, so
    // these four settings can come in any order.
    case CS::Left: designed_.moveLeft(IntegerOf(s)); break;
    case CS::Top: designed_.moveTop(IntegerOf(s)); break;
    case CS::Width: designed_.setWidth(IntegerOf(s)); break;
    case CS::Height: designed_.setHeight(IntegerOf(s)); break;
    case CS::LockLeft: lockLeft_ = FlagOf(s); break;
    case CS::LockTop: lockTop_ = FlagOf(s); break;
    case CS::LockRight: lockRight_ = FlagOf(s); break;
    case CS::LockBottom: lockBottom_ = FlagOf(s); break;
    case CS::TextFont: {
      // "System" is the platform's own interface font.
      const QString family = TextOf(s);
      const QFont base = family.isEmpty() || family == "System"
                             ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                             : QFont(family);
      // Takes over only the families, so a size or style set earlier survives a change of font.
      font.setFamilies(base.families());
      widget_->setFont(font);
      break;
    }
    case CS::TextSize:
      // Sizes are designed in pixels (points at 72 dots per inch); 0 keeps the platform's size.
      if (IntegerOf(s) > 0) {
        font.setPixelSize(IntegerOf(s));
        widget_->setFont(font);
      }
      break;
    case CS::Bold: font.setBold(FlagOf(s)); widget_->setFont(font); break;
    case CS::Italic: font.setItalic(FlagOf(s)); widget_->setFont(font); break;
    case CS::Underline: font.setUnderline(FlagOf(s)); widget_->setFont(font); break;
    case CS::UseFocusRing: widget_->setAttribute(Qt::WA_MacShowFocusRect, FlagOf(s)); break;
    default:
      // Index, PanelIndex, AutoDeactivate, Transparent, DoubleBuffer, EraseBackground, Scope,
      // Super, TextUnit, DataSource, DataField, MouseCursor: kept in the stored form, no effect.
      break;
  }
}

void Control::ApplyOwn(const Setting&) {}

// Starts from the designed rectangle each time, not the present one, so repeated resizing adds up
// no error. With left 20, width 100 and a window 100 wider than designed, locking both sides gives
// width 200, locking only the right gives left 120, and no right lock leaves the control where it
// was.
void Control::Arrange(QSize content, QSize designed) {
  QRect r = designed_;
  const int dw = content.width() - designed.width();
  const int dh = content.height() - designed.height();
  if (lockRight_) {
    // A window shrunk by 150 would give a 100-wide control the width -50; it stops at 0 instead.
    if (lockLeft_) r.setWidth(std::max(0, designed_.width() + dw));
    else r.moveLeft(designed_.left() + dw);
  }
  if (lockBottom_) {
    if (lockTop_) r.setHeight(std::max(0, designed_.height() + dh));
    else r.moveTop(designed_.top() + dh);
  }
  if (widget_->geometry() != r) widget_->setGeometry(r);
}

// ---- RowModel

// The rows of a list box or a combo box. The widget sees the first `shown_` rows; Show() hands
// it the rest in one insertion.
class RowModel final : public QAbstractListModel {
 public:
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(shown_);
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.column() != 0 || index.row() >= shown_) return {};
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        // While measured for a width, only the longest row and the first (whose size every
        // row takes) show their text.
        if (measuring && index.row() != 0 && index.row() != longest_) return QString();
        return rows_[index.row()];
      case Qt::ToolTipRole: return tooltips ? QVariant(rows_[index.row()]) : QVariant();
      case Qt::SizeHintRole: return rowHeight > 0 ? QVariant(QSize(-1, rowHeight)) : QVariant();
      default: return {};
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (draggable) f |= Qt::ItemIsDragEnabled;
    return f;
  }

  qsizetype Count() const { return rows_.size(); }
  const QString& At(qsizetype row) const { return rows_[row]; }
  void Append(const QString& text) {
    if (rows_.isEmpty() || text.size() > rows_[longest_].size()) longest_ = rows_.size();
    rows_.append(text);
  }

  void Show() {
    if (shown_ == rows_.size()) return;
    beginInsertRows({}, static_cast<int>(shown_), static_cast<int>(rows_.size() - 1));
    shown_ = rows_.size();
    endInsertRows();
  }

  void Clear() {
    beginResetModel();
    rows_.clear();
    shown_ = 0;
    longest_ = 0;
    endResetModel();
  }

  bool tooltips = false;   // each row's text is also its tooltip
  bool draggable = false;  // rows can be dragged out
  int rowHeight = -1;      // 0 or less: the height of the font
  bool measuring = false;  // rows are being measured for the widest: see data()

 private:
  QList<QString> rows_;
  qsizetype shown_ = 0;
  qsizetype longest_ = 0;  // the row with the most characters
};

namespace {

void MiddleElidingComboBox::showPopup() {
  auto& rows = static_cast<RowModel&>(*model());
  rows.measuring = true;
  QComboBox::showPopup();
  rows.measuring = false;
}

}  // namespace

// ---- RowList

RowList::RowList(Window& owner, QWidget* widget, QString kind, const SettingList& settings)
    : Control(owner, widget, std::move(kind), settings), model_(std::make_unique<RowModel>()) {}

RowList::~RowList() = default;

int RowList::ListCount() const { return static_cast<int>(model_->Count()); }

QString RowList::List(int row) const {
  if (row < 0 || row >= ListCount()) throw std::out_of_range(KindError(*this, QString("no row %1").arg(row)).what());
  return model_->At(row);
}

QString RowList::Text() const {
  const int row = ListIndex();
  return row < 0 ? QString() : model_->At(row);
}

void RowList::AddRow(const QString& text) {
  model_->Append(text);
  if (showPosted_) return;
  showPosted_ = true;
  // Queued on the model: dropped if the control (and with it the model) goes first.
  QMetaObject::invokeMethod(model_.get(), [this] { ShowAddedRows(); }, Qt::QueuedConnection);
}

void RowList::DeleteAllRows() {
  model_->Clear();
  NoteChoice();
}

void RowList::ShowAddedRows() {
  showPosted_ = false;
  model_->Show();
}

// Called both from the widget's signal and directly after changes made in code; comparing with
// chosen_ makes one change raise one event. Moving from row 0 to row 2 raises "Change" at the
// first call, and the second finds 2 already noted.
void RowList::NoteChoice() {
  const int now = ListIndex();
  if (now == chosen_) return;
  // Stored before the event, so a handler that changes the choice again is compared with the new
  // row and not the old one.
  chosen_ = now;
  Raise("Change");
}

// ---- ListBox

ListBox::ListBox(Window& owner) : RowList(owner, new QListView(owner.Content()), "ListBox", ListBoxSettings()) {
  QListView* w = View();
  Model().tooltips = true;
  w->setModel(&Model());
  // One line of one font per row: the view measures one row, not each.
  w->setUniformItemSizes(true);
  // Names differ at their ends as often as at their starts: keep both in sight.
  w->setTextElideMode(Qt::ElideMiddle);
  w->setSelectionMode(QAbstractItemView::SingleSelection);
  w->setEditTriggers(QAbstractItemView::NoEditTriggers);
  w->setDragEnabled(false);
  w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QObject::connect(w->selectionModel(), &QItemSelectionModel::selectionChanged, w, [this] { NoteChoice(); });
}

QListView* ListBox::View() const { return static_cast<QListView*>(Widget()); }

QListView* ListBox::ListWidget() {
  ShowAddedRows();
  return View();
}

int ListBox::ListIndex() const {
  const QModelIndexList chosen = View()->selectionModel()->selectedIndexes();
  return chosen.isEmpty() ? -1 : chosen.front().row();
}

void ListBox::SetListIndex(int row) {
  ShowAddedRows();
  QItemSelectionModel* selection = View()->selectionModel();
  if (row < 0 || row >= ListCount()) selection->clear();
  else selection->setCurrentIndex(Model().index(row), QItemSelectionModel::ClearAndSelect);
  NoteChoice();
}

void ListBox::ApplyOwn(const Setting& s) {
  namespace L = ListBoxSetting;
  QListView* w = View();
  switch (s.number) {
    case L::ColumnCount:
      if (IntegerOf(s) != 1) throw KindError(*this, "only one column is supported");
      break;
    case L::InitialValue:
      for (const QString& row : Rows(TextOf(s))) AddRow(row);
      break;
    case L::SelectionType:
      w->setSelectionMode(IntegerOf(s) == 0 ? QAbstractItemView::SingleSelection
                                            : QAbstractItemView::ExtendedSelection);
      break;
    case L::EnableDrag:
      Model().draggable = FlagOf(s);
      w->setDragEnabled(FlagOf(s));
      break;
    case L::EnableDragReorder:
      if (FlagOf(s)) throw KindError(*this, "reordering rows by dragging is not supported");
      break;
    case L::ScrollbarVertical: vertical_ = FlagOf(s); break;
    case L::ScrollbarHorizontal: horizontal_ = FlagOf(s); break;
    case L::AutoHideScrollbars: autoHide_ = FlagOf(s); break;
    case L::DefaultRowHeight: Model().rowHeight = IntegerOf(s); break;
    default:
      // Column widths, headings, hierarchy, grid lines, scroll width and offset: one plain
      // column has no use for them.
      break;
  }
  const Qt::ScrollBarPolicy on = autoHide_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn;
  w->setVerticalScrollBarPolicy(vertical_ ? on : Qt::ScrollBarAlwaysOff);
  w->setHorizontalScrollBarPolicy(horizontal_ ? on : Qt::ScrollBarAlwaysOff);
}

// ---- ComboBox

ComboBox::ComboBox(Window& owner)
    : RowList(owner, new MiddleElidingComboBox(owner.Content()), "ComboBox", ComboBoxSettings()) {
  QComboBox* w = View();
  w->setEditable(false);
  w->setModel(&Model());
  // The box keeps its designed size: no size hint measured over every row.
  w->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  if (auto* popup = qobject_cast<QListView*>(w->view())) popup->setUniformItemSizes(true);
  QObject::connect(w, &QComboBox::currentIndexChanged, w, [this] { NoteChoice(); });
}

QComboBox* ComboBox::View() const { return static_cast<QComboBox*>(Widget()); }

QString ComboBox::ShownText() const {
  return static_cast<const MiddleElidingComboBox*>(Widget())->ShownText();
}

QComboBox* ComboBox::ComboWidget() {
  ShowAddedRows();
  return View();
}

int ComboBox::ListIndex() const { return View()->currentIndex(); }

void ComboBox::SetListIndex(int row) {
  ShowAddedRows();
  View()->setCurrentIndex(row >= 0 && row < ListCount() ? row : -1);
  NoteChoice();
}

void ComboBox::ShowAddedRows() {
  // Qt chooses the first row shown in an empty box; rows shown here choose nothing.
  QComboBox* w = View();
  const QSignalBlocker quiet(w);
  const int before = w->currentIndex();
  RowList::ShowAddedRows();
  if (w->currentIndex() != before) w->setCurrentIndex(before);
}

void ComboBox::ApplyOwn(const Setting& s) {
  namespace C = ComboBoxSetting;
  switch (s.number) {
    case C::InitialValue:
      for (const QString& row : Rows(TextOf(s))) AddRow(row);
      break;
    case C::ListIndex:
      // Chooses that row if there is one; before any row is added it chooses nothing.
      if (IntegerOf(s) >= 0 && IntegerOf(s) < ListCount()) {
        ShowAddedRows();
        View()->setCurrentIndex(IntegerOf(s));
      }
      break;
    default:
      // The stored text and auto-complete belong to boxes the user can type into.
      break;
  }
}

// ---- RadioButton

RadioButton::RadioButton(Window& owner)
    : Control(owner, new OneWayRadioButton(owner.Content()), "RadioButton", RadioButtonSettings()) {
  QRadioButton* w = ButtonWidget();
  // Qt would otherwise switch off the other radio buttons with the same parent. Here a click
  // changes only this button, and switching others off is left to the code that handles "Action".
  w->setAutoExclusive(false);
  // The clicked signal comes from clicks and not from setChecked, so SetValue raises no "Action".
  // Clicking a button that is already on does raise it.
  QObject::connect(w, &QRadioButton::clicked, w, [this] { Raise("Action"); });
}

QRadioButton* RadioButton::ButtonWidget() const { return static_cast<QRadioButton*>(Widget()); }
bool RadioButton::Value() const { return ButtonWidget()->isChecked(); }
// The only way to switch the button off besides the Value setting, as a click only switches it on.
void RadioButton::SetValue(bool value) { ButtonWidget()->setChecked(value); }
QString RadioButton::Caption() const { return ButtonWidget()->text(); }

void RadioButton::ApplyOwn(const Setting& s) {
  if (s.number == RadioButtonSetting::Caption) ButtonWidget()->setText(TextOf(s));
  if (s.number == RadioButtonSetting::Value) ButtonWidget()->setChecked(FlagOf(s));
}

// ---- StaticText

StaticText::StaticText(Window& owner)
    : Control(owner, new QLabel(owner.Content()), "StaticText", StaticTextSettings()) {
  LabelWidget()->setWordWrap(false);
  // Keeps Qt from guessing at rich text, so a caption with "<b>" in it is shown literally.
  LabelWidget()->setTextFormat(Qt::PlainText);
}

QLabel* StaticText::LabelWidget() const { return static_cast<QLabel*>(Widget()); }
QString StaticText::Text() const { return LabelWidget()->text(); }
void StaticText::SetText(const QString& text) { LabelWidget()->setText(text); }

void StaticText::ApplyOwn(const Setting& s) {
  namespace S = StaticTextSetting;
  QLabel* w = LabelWidget();
  switch (s.number) {
    case S::Text: w->setText(TextOf(s)); break;
    case S::TextAlign: w->setAlignment(TextAlignment(IntegerOf(s)) | Qt::AlignVCenter); break;
    case S::TextColor: {
      const Rgb c = ColourOf(s);
      // The palette is copied and put back so that only the text colour changes.
      QPalette p = w->palette();
      p.setColor(QPalette::WindowText, QColor(c.red, c.green, c.blue));
      w->setPalette(p);
      break;
    }
    case S::Multiline: w->setWordWrap(FlagOf(s)); break;
    default: break;
  }
}

// ---- BevelButton

BevelButton::BevelButton(Window& owner)
    : Control(owner, new QPushButton(owner.Content()), "BevelButton", BevelButtonSettings()) {
  QPushButton* w = ButtonWidget();
  // The button takes no focus unless the AcceptFocus setting turns it on.
  w->setFocusPolicy(Qt::NoFocus);
  // In a dialog, Qt would otherwise let the Enter key press this button when it has focus.
  w->setAutoDefault(false);
  QObject::connect(w, &QPushButton::clicked, w, [this] { Raise("Action"); });
}

QPushButton* BevelButton::ButtonWidget() const { return static_cast<QPushButton*>(Widget()); }
QString BevelButton::Caption() const { return ButtonWidget()->text(); }
// Takes the same path as a user's click: a checkable button changes its value and "Action" is
// raised, while a disabled button does nothing.
void BevelButton::Push() { ButtonWidget()->click(); }

void BevelButton::ApplyOwn(const Setting& s) {
  namespace B = BevelButtonSetting;
  QPushButton* w = ButtonWidget();
  switch (s.number) {
    case B::Caption: w->setText(TextOf(s)); break;
    case B::CaptionAlign:
      // 0 and 3 centre the caption, 1 puts it left, 2 right.
      if (IntegerOf(s) == 1) w->setStyleSheet("text-align: left");
      else if (IntegerOf(s) == 2) w->setStyleSheet("text-align: right");
      break;
    case B::ButtonType:
      // 0 a push button; any other type keeps its value between clicks.
      w->setCheckable(IntegerOf(s) != 0);
      break;
    // Qt ignores setChecked on a button that is not checkable, so ButtonType has to be applied
    // before Value.
    case B::Value: w->setChecked(FlagOf(s)); break;
    // Focus, when accepted, comes by the Tab key and not by a mouse click.
    case B::AcceptFocus: w->setFocusPolicy(FlagOf(s) ? Qt::TabFocus : Qt::NoFocus); break;
    default:
      // Caption placement and offset, icon, bevel and menu: the button shows its caption alone.
      break;
  }
}

// ---- SeparatorLine

SeparatorLine::SeparatorLine(Window& owner)
    : Control(owner, new QFrame(owner.Content()), "SeparatorLine", SeparatorLineSettings()) {
  FrameWidget()->setFrameShadow(QFrame::Sunken);
  FrameWidget()->setFrameShape(QFrame::HLine);
}

QFrame* SeparatorLine::FrameWidget() const { return static_cast<QFrame*>(Widget()); }
// The longer side gives the direction: 1 by 40 is vertical, 40 by 1 horizontal, and a square
// counts as horizontal.
bool SeparatorLine::Vertical() const { return DesignedRect().height() > DesignedRect().width(); }

void SeparatorLine::ApplyOwn(const Setting&) {}

// The direction depends on both width and height, which arrive as separate settings, so it is
// chosen only after the whole block has been applied.
void SeparatorLine::SettingsApplied() {
  FrameWidget()->setFrameShape(Vertical() ? QFrame::VLine : QFrame::HLine);
}

// ---- kinds

namespace ControlKinds {

// Replaces the factory of an existing kind and returns the previous one, so the caller can put it
// back. It cannot introduce a kind, because a new one would have no settings list.
Factory Register(const QString& kind, Factory factory) {
  auto& kinds = Kinds();
  const auto it = kinds.find(kind);
  if (it == kinds.end()) {
    throw std::logic_error(("no control kind " + kind).toStdString());
  }
  return std::exchange(it->second.factory, std::move(factory));
}

std::unique_ptr<Control> Make(const QString& kind, Window& owner) {
  const auto it = Kinds().find(kind);
  // An unknown kind and a plug-in kind without a factory fail alike, with the same text.
  if (it == Kinds().end() || !it->second.factory) {
    throw std::logic_error(("control kind " + kind + " is not set up").toStdString());
  }
  return it->second.factory(owner);
}

// Works for plug-in kinds even before they are set up, since their settings lists are in the table
// from the start.
const SettingList& SettingsOf(const QString& kind) {
  const auto it = Kinds().find(kind);
  if (it == Kinds().end()) throw std::logic_error(("no control kind " + kind).toStdString());
  return *it->second.settings;
}

}  // namespace ControlKinds

// Overwrites whatever factory the two kinds had, including one put in by Register, so a
// replacement has to be registered afterwards.
void SetUpPlugins() {
  auto& kinds = Kinds();
  kinds.at("BevelButton").factory = [](Window& w) { return std::make_unique<BevelButton>(w); };
  kinds.at("SeparatorLine").factory = [](Window& w) { return std::make_unique<SeparatorLine>(w); };
}

void TearDownPlugins() {
  for (auto& [name, entry] : Kinds()) {
    // Built-in kinds keep their factories. Controls already made are not touched; only making new
    // ones stops.
    if (entry.plugin) entry.factory = nullptr;
  }
}

}  // namespace fw
