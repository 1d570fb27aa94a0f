/*
 * Encodes design settings into byte blocks and decodes them back, checked against a list of types.
 * A SettingList maps a setting number to its type by position, so the order of the types built
 * here must match the enums in the header. SettingsWriter appends a number and then the value,
 * without consulting a list; DecodeSettings needs the list, because a block carries no type marks.
 * The accessors at the end take a decoded value out as its expected type. Bad block data raises
 * std::runtime_error, while asking for the wrong type is a programming error and raises
 * std::logic_error.
 */
#include "framework/qt/Settings.h"

#include <set>
#include <stdexcept>

namespace fw {

namespace {

using T = SettingType;

std::runtime_error BlockError(const SettingList& list, int at, const QString& what) {
  return std::runtime_error(
      QString("settings of %1, byte %2: %3").arg(list.Owner()).arg(at).arg(what).toStdString());
}

// Callers check beforehand that width bytes are there. The cast to uint8_t matters where char is
// signed: a byte of 0xFF would otherwise extend to 0xFFFFFFFF and overwrite the higher bytes. The
// bytes 01 2C give 1 * 256 + 44 = 300.
uint32_t BigEndian(const QByteArray& block, int at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(block[at + i]);
  return v;
}

const char* TypeName(SettingType type) {
  switch (type) {
    case T::Flag: return "flag";
    case T::Integer: return "integer";
    case T::Colour: return "colour";
    case T::Text: return "text";
  }
  return "?";
}

// Returns a reference into the setting itself, so it, like TextOf's result, is valid as long as
// the setting lives and keeps its value.
template <class V>
const V& ValueAs(const Setting& s, SettingType type) {
  if (const V* v = std::get_if<V>(&s.value)) return *v;
  throw std::logic_error(QString("setting %1 is not a %2").arg(s.number).arg(TypeName(type))
                             .toStdString());
}

}  // namespace

const SettingList& SettingList::ForWindow() {
  static const SettingList list("window", {
      T::Integer,  // Placement
      T::Integer, T::Integer, T::Integer, T::Integer, T::Integer, T::Integer,  // sizes, limits
      T::Integer,  // Frame
      T::Flag,     // Composite
      T::Flag,     // HasBackColor
      T::Colour,   // BackColor
      T::Text,     // Title
      T::Flag, T::Flag, T::Flag, T::Flag, T::Flag, T::Flag, T::Flag, T::Flag,  // Visible..MinimizeBox
      T::Text,     // BalloonHelp
      T::Integer,  // MacProcID
  });
  return list;
}

// The shared types fill numbers 0 to 31, so own[0] gets number 32, which is KindOwn. Adding or
// removing a shared type would shift the kind's own numbers and break blocks already stored.
SettingList SettingList::ForControlKind(const QString& kind, std::vector<SettingType> own) {
  std::vector<SettingType> types = {
      // Common to every control.
      T::Text,     // Name
      T::Integer,  // Index
      T::Text,     // InitialParent
      T::Integer,  // PanelIndex
      T::Flag,     // Visible
      T::Flag,     // Enabled
      T::Text,     // HelpTag
      T::Flag,     // AutoDeactivate
      T::Flag,     // TabStop
      T::Flag,     // Transparent
      T::Flag,     // DoubleBuffer
      T::Flag,     // EraseBackground
      T::Integer,  // Scope
      T::Text,     // Super
      // Common to every control that occupies a rectangle.
      T::Integer, T::Integer, T::Integer, T::Integer,  // Left, Top, Width, Height
      T::Flag, T::Flag, T::Flag, T::Flag,              // LockLeft, LockTop, LockRight, LockBottom
      T::Text,     // TextFont
      T::Integer,  // TextSize
      T::Flag, T::Flag, T::Flag,  // Bold, Italic, Underline
      T::Integer,  // TextUnit
      T::Text, T::Text,  // DataSource, DataField
      T::Flag,     // UseFocusRing
      T::Integer,  // MouseCursor
  };
  types.insert(types.end(), own.begin(), own.end());
  return SettingList(kind, std::move(types));
}

SettingType SettingList::TypeOf(uint16_t number) const {
  if (number >= types_.size()) {
    throw std::runtime_error(
        QString("%1 has no setting %2").arg(owner_).arg(number).toStdString());
  }
  return types_[number];
}

void SettingsWriter::Number(uint16_t number) {
  block_.append(static_cast<char>(number >> 8));
  block_.append(static_cast<char>(number & 0xFF));
  ++entries_;
}

SettingsWriter& SettingsWriter::Flag(uint16_t number, bool value) {
  Number(number);
  block_.append(value ? '\1' : '\0');
  return *this;
}

// Going through uint32_t keeps the bit pattern of negative values, so -1 is stored as FF FF FF FF
// and DecodeSettings casts it back to -1.
SettingsWriter& SettingsWriter::Integer(uint16_t number, int32_t value) {
  Number(number);
  const auto v = static_cast<uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) block_.append(static_cast<char>((v >> shift) & 0xFF));
  return *this;
}

SettingsWriter& SettingsWriter::Colour(uint16_t number, Rgb value) {
  Number(number);
  block_.append(static_cast<char>(value.red));
  block_.append(static_cast<char>(value.green));
  block_.append(static_cast<char>(value.blue));
  return *this;
}

// The length counts UTF-8 bytes, not characters: the single letter é takes two bytes, so its entry
// is 2 + 4 + 2 = 8 bytes long.
SettingsWriter& SettingsWriter::Text(uint16_t number, const QString& value) {
  Number(number);
  const QByteArray bytes = value.toUtf8();
  const auto n = static_cast<uint32_t>(bytes.size());
  for (int shift = 24; shift >= 0; shift -= 8) block_.append(static_cast<char>((n >> shift) & 0xFF));
  block_.append(bytes);
  return *this;
}

SettingsWriter& SettingsWriter::Add(const Setting& s) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) Flag(s.number, v);
        else if constexpr (std::is_same_v<V, int32_t>) Integer(s.number, v);
        else if constexpr (std::is_same_v<V, Rgb>) Colour(s.number, v);
        else Text(s.number, v);
      },
      s.value);
  return *this;
}

// In a window's block, the bytes 00 0C 01 decode as setting 12, a flag, with the value true, and
// at moves from 0 to 2 to 3. An empty block gives no entries.
std::vector<Setting> DecodeSettings(const QByteArray& block, const SettingList& list) {
  std::vector<Setting> out;
  std::set<uint16_t> seen;
  const int size = static_cast<int>(block.size());
  int at = 0;
  auto need = [&](int count, const char* what) {
    // Comparing with the bytes left, rather than adding count to at, cannot overflow.
    if (count > size - at) throw BlockError(list, at, QString("%1 cut short").arg(what));
  };
  while (at < size) {
    const int entryStart = at;
    need(2, "setting number");
    const auto number = static_cast<uint16_t>(BigEndian(block, at, 2));
    at += 2;
    SettingType type;
    try {
      type = list.TypeOf(number);
    } catch (const std::runtime_error&) {
      // Reported anew to add the byte position, which TypeOf does not know.
      throw BlockError(list, entryStart, QString("unknown setting %1").arg(number));
    }
    if (!seen.insert(number).second) {
      throw BlockError(list, entryStart, QString("setting %1 occurs twice").arg(number));
    }
    Setting s{number, false};
    switch (type) {
      case T::Flag:
        need(1, "flag");
        s.value = block[at] != 0;
        at += 1;
        break;
      case T::Integer:
        need(4, "integer");
        s.value = static_cast<int32_t>(BigEndian(block, at, 4));
        at += 4;
        break;
      case T::Colour:
        need(3, "colour");
        s.value = Rgb{static_cast<uint8_t>(block[at]), static_cast<uint8_t>(block[at + 1]),
                      static_cast<uint8_t>(block[at + 2])};
        at += 3;
        break;
      case T::Text: {
        need(4, "text length");
        const uint32_t n = BigEndian(block, at, 4);
        at += 4;
        // Compared as unsigned before the cast to int: a length of FF FF FF FF would turn into -1
        // and pass a signed check.
        if (n > static_cast<uint32_t>(size - at)) throw BlockError(list, at, "text cut short");
        s.value = QString::fromUtf8(block.constData() + at, static_cast<qsizetype>(n));
        at += static_cast<int>(n);
        break;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

bool FlagOf(const Setting& s) { return ValueAs<bool>(s, T::Flag); }
int32_t IntegerOf(const Setting& s) { return ValueAs<int32_t>(s, T::Integer); }
Rgb ColourOf(const Setting& s) { return ValueAs<Rgb>(s, T::Colour); }
const QString& TextOf(const Setting& s) { return ValueAs<QString>(s, T::Text); }

}  // namespace fw
