#pragma once
// Controls on a window, made by kind and found by name. A control wraps one Qt widget placed
// directly on its window's content area, applies its design settings from a stored block and
// raises named events ("Change", "Action") to handlers linked by the window.
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "framework/qt/Settings.h"

class QWidget;
class QListView;
class QComboBox;
class QRadioButton;
class QLabel;
class QPushButton;
class QFrame;

namespace fw {

class Window;

class Control {
 public:
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const QString& Name() const { return name_; }
  const QString& Kind() const { return kind_; }
  bool Enabled() const;
  void SetEnabled(bool enabled);
  bool Visible() const;
  QWidget* Widget() const { return widget_; }
  Window& Owner() const { return owner_; }

  // Applies a settings block of this control's kind. Throws on a block that does not decode.
  void ApplySettings(const QByteArray& block);
  const SettingList& Settings() const { return *settings_; }

  // The rectangle as designed and the edges it keeps its distance to when the window resizes.
  QRect DesignedRect() const { return designed_; }
  bool LockLeft() const { return lockLeft_; }
  bool LockTop() const { return lockTop_; }
  bool LockRight() const { return lockRight_; }
  bool LockBottom() const { return lockBottom_; }
  // Places the control for a content area of the given size, designed at `designed`.
  void Arrange(QSize content, QSize designed);

  // The events this kind raises.
  virtual QStringList Events() const { return {}; }
  // Links a handler to an event of this kind; throws std::logic_error for an event it lacks.
  void LinkEvent(const QString& event, std::function<void(Control&)> handler);
  bool IsLinked(const QString& event) const { return handlers_.count(event) != 0; }

 protected:
  Control(Window& owner, QWidget* widget, QString kind, const SettingList& settings);
  // Raises an event: runs its handler, if linked, through the unhandled-error report.
  void Raise(const QString& event);
  // Applies one setting of the kind's own (numbers from 32), or of the common ones that only
  // some kinds give a meaning; the base ignores it.
  virtual void ApplyOwn(const Setting& setting);
  // Runs once all entries of a block have been applied.
  virtual void SettingsApplied() {}

 private:
  friend class Window;
  void ApplyCommon(const Setting& setting);

  Window& owner_;
  QWidget* widget_;  // owned by the window's content area
  QString kind_;
  QString name_;
  const SettingList* settings_;
  QRect designed_;
  bool lockLeft_ = false, lockTop_ = false, lockRight_ = false, lockBottom_ = false;
  bool fontSet_ = false;
  std::map<QString, std::function<void(Control&)>> handlers_;
};

class RowModel;

// A control of rows of which the user chooses one: what the list box and the combo box share.
// "Change" when the chosen row changes, by the user or by the program. Rows added one at a time
// reach the widget together, in one insertion: at the next pass of the event loop, or when the
// program next chooses a row or asks for the widget.
class RowList : public Control {
 public:
  ~RowList() override;
  virtual int ListIndex() const = 0;  // the chosen row, or -1
  int ListCount() const;
  QString List(int row) const;  // the row's text; throws std::out_of_range outside the rows
  QString Text() const;         // the chosen row's text; empty when none is chosen
  QStringList Events() const override { return {"Change"}; }
  void AddRow(const QString& text);  // after the last row; chooses none
  void DeleteAllRows();

 protected:
  RowList(Window& owner, QWidget* widget, QString kind, const SettingList& settings);
  RowModel& Model() const { return *model_; }
  // Hands the rows added since the last time to the widget.
  virtual void ShowAddedRows();
  void NoteChoice();  // raises "Change" when the chosen row is not the one last seen

 private:
  std::unique_ptr<RowModel> model_;
  bool showPosted_ = false;
  int chosen_ = -1;
};

// One column of rows, of which the user chooses one. Rows are of one height; a text too long
// for the width is cut in the middle, and each row shows its whole text as its tooltip.
class ListBox : public RowList {
 public:
  explicit ListBox(Window& owner);
  int ListIndex() const override;
  void SetListIndex(int row);
  QListView* ListWidget();  // with every row added so far

 protected:
  void ApplyOwn(const Setting& setting) override;

 private:
  QListView* View() const;
  bool vertical_ = true, horizontal_ = false, autoHide_ = true;
};

// A drop-down list the user cannot type into. Adding rows chooses none.
class ComboBox : public RowList {
 public:
  explicit ComboBox(Window& owner);
  int ListIndex() const override;
  void SetListIndex(int row);
  QComboBox* ComboWidget();  // with every row added so far
  // The chosen row's text as the box shows it: cut in the middle where it is too wide.
  QString ShownText() const;

 protected:
  void ShowAddedRows() override;
  void ApplyOwn(const Setting& setting) override;

 private:
  QComboBox* View() const;
};

// A radio button: a click switches it on (never off). "Action" on a user click; setting the
// value from the program raises nothing.
class RadioButton : public Control {
 public:
  explicit RadioButton(Window& owner);
  bool Value() const;
  void SetValue(bool value);
  QString Caption() const;
  QStringList Events() const override { return {"Action"}; }
  QRadioButton* ButtonWidget() const;

 protected:
  void ApplyOwn(const Setting& setting) override;
};

// One line of text.
class StaticText : public Control {
 public:
  explicit StaticText(Window& owner);
  QString Text() const;
  void SetText(const QString& text);
  QLabel* LabelWidget() const;

 protected:
  void ApplyOwn(const Setting& setting) override;
};

// A push button that never takes the keyboard focus. "Action" on a click.
class BevelButton : public Control {
 public:
  explicit BevelButton(Window& owner);
  QString Caption() const;
  void Push();  // as a click: raises "Action" when the button is enabled
  QStringList Events() const override { return {"Action"}; }
  QPushButton* ButtonWidget() const;

 protected:
  void ApplyOwn(const Setting& setting) override;
};

// A line, horizontal or vertical by its designed shape (wider than high: horizontal).
class SeparatorLine : public Control {
 public:
  explicit SeparatorLine(Window& owner);
  bool Vertical() const;
  QFrame* FrameWidget() const;

 protected:
  void ApplyOwn(const Setting& setting) override;
  void SettingsApplied() override;
};

// Control kinds by name. The built-in kinds ("ListBox", "ComboBox", "RadioButton",
// "StaticText") are always there; the plug-in kinds ("BevelButton", "SeparatorLine") once
// SetUpPlugins has run.
namespace ControlKinds {
using Factory = std::function<std::unique_ptr<Control>(Window&)>;
// Registers a kind, replacing one of the same name; returns the factory it replaced.
Factory Register(const QString& kind, Factory factory);
// Makes a control of the kind; throws std::logic_error for an unknown kind.
std::unique_ptr<Control> Make(const QString& kind, Window& owner);
// The kind's setting list; throws std::logic_error for an unknown kind.
const SettingList& SettingsOf(const QString& kind);
}  // namespace ControlKinds

// Start-up: sets up the plug-in control kinds.
void SetUpPlugins();
// Takes the plug-in kinds off again (for tests).
void TearDownPlugins();

}  // namespace fw
