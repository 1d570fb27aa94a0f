#pragma once
// Design settings in their stored form: a block of entries, each a 16-bit big-endian setting
// number and a typed value (flag: 1 byte; integer: 4 bytes, signed, big-endian; colour: 3
// bytes, red, green, blue; text: a 4-byte big-endian byte count and the UTF-8 bytes). The block
// has no header, count or terminator; its length ends it.
//
// A setting number is the setting's position in the list of its window or control kind. Every
// control kind's list starts with the common settings (0-13), then the settings of controls that
// occupy a rectangle (14-31), then the kind's own (from 32).
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <variant>
#include <vector>

namespace fw {

enum class SettingType { Flag, Integer, Colour, Text };

struct Rgb {
  uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

using SettingValue = std::variant<bool, int32_t, Rgb, QString>;

struct Setting {
  uint16_t number = 0;
  SettingValue value;
  bool operator==(const Setting&) const = default;
};

// The control-array index of a control that belongs to no array.
constexpr int32_t kNoControlIndex = INT32_MIN;

namespace WindowSetting {
enum : uint16_t {
  Placement, Width, Height, MinWidth, MinHeight, MaxWidth, MaxHeight, Frame, Composite,
  HasBackColor, BackColor, Title, Visible, FullScreen, MenuBarVisible, CloseBox, Resizeable,
  LiveResize, MaximizeBox, MinimizeBox, BalloonHelp, MacProcID,
  Count
};
}  // namespace WindowSetting

namespace ControlSetting {
enum : uint16_t {
  // Every control.
  Name, Index, InitialParent, PanelIndex, Visible, Enabled, HelpTag, AutoDeactivate, TabStop,
  Transparent, DoubleBuffer, EraseBackground, Scope, Super,
  // Every control that occupies a rectangle.
  Left = 14, Top, Width, Height, LockLeft, LockTop, LockRight, LockBottom, TextFont, TextSize,
  Bold, Italic, Underline, TextUnit, DataSource, DataField, UseFocusRing, MouseCursor,
  KindOwn = 32
};
}  // namespace ControlSetting

namespace ListBoxSetting {
enum : uint16_t {
  ColumnCount = ControlSetting::KindOwn, ColumnWidths, HasHeading, HeadingIndex, InitialValue,
  SelectionType, RequiresSelection, Hierarchical, EnableDrag, EnableDragReorder,
  ColumnsResizable, ScrollbarVertical, ScrollbarHorizontal, AutoHideScrollbars,
  GridLinesHorizontal, GridLinesVertical, DefaultRowHeight, ScrollWidth, ScrollOffset,
  End
};
}  // namespace ListBoxSetting

namespace ComboBoxSetting {
enum : uint16_t { InitialValue = ControlSetting::KindOwn, Text, ListIndex, AutoComplete, End };
}  // namespace ComboBoxSetting

namespace RadioButtonSetting {
enum : uint16_t { Caption = ControlSetting::KindOwn, Value, End };
}  // namespace RadioButtonSetting

namespace StaticTextSetting {
enum : uint16_t { Text = ControlSetting::KindOwn, TextAlign, TextColor, Multiline, End };
}  // namespace StaticTextSetting

namespace BevelButtonSetting {
enum : uint16_t {
  Caption = ControlSetting::KindOwn, CaptionAlign, CaptionPlacement, CaptionDelta, Icon,
  IconAlign, IconDX, IconDY, Bevel, ButtonType, HasMenu, MenuValue, Value, AcceptFocus,
  End
};
}  // namespace BevelButtonSetting

// The settings a window or a control kind knows, by number: their types in order.
class SettingList {
 public:
  SettingList(QString owner, std::vector<SettingType> types)
      : owner_(std::move(owner)), types_(std::move(types)) {}
  // The window's list, and the list of a control kind with its own settings after the common ones.
  static const SettingList& ForWindow();
  static SettingList ForControlKind(const QString& kind, std::vector<SettingType> own);

  const QString& Owner() const { return owner_; }
  size_t Size() const { return types_.size(); }
  // Throws std::runtime_error for a number the list does not have.
  SettingType TypeOf(uint16_t number) const;

 private:
  QString owner_;
  std::vector<SettingType> types_;
};

// Encodes settings into a block, entry by entry, in the order they are added.
class SettingsWriter {
 public:
  SettingsWriter& Flag(uint16_t number, bool value);
  SettingsWriter& Integer(uint16_t number, int32_t value);
  SettingsWriter& Colour(uint16_t number, Rgb value);
  SettingsWriter& Text(uint16_t number, const QString& value);
  SettingsWriter& Add(const Setting& setting);

  const QByteArray& Block() const { return block_; }
  int Entries() const { return entries_; }

 private:
  void Number(uint16_t number);
  QByteArray block_;
  int entries_ = 0;
};

// The entries of a block, checked against the list: a setting the list does not have, a setting
// that occurs twice or a truncated entry throws std::runtime_error naming the owner and the byte.
std::vector<Setting> DecodeSettings(const QByteArray& block, const SettingList& list);

// The value of a decoded setting as the type its list gives it.
bool FlagOf(const Setting& s);
int32_t IntegerOf(const Setting& s);
Rgb ColourOf(const Setting& s);
const QString& TextOf(const Setting& s);

}  // namespace fw
