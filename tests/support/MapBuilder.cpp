/*
 * Lays out a synthetic map in two passes: Build first runs a cursor over names, tag data and entry
 * lists to fix their offsets, then allocates the zero-filled string and writes the values into it.
 * The pointers it stores are file offsets plus the map's magic, so a reader gets the offset back
 * by subtracting the magic. The number helpers work in little-endian order and go through at(), so
 * an offset outside the string throws. The file helpers turn failures to open, read or write into
 * exceptions, which stops a test at its set-up.
 */
#include "support/MapBuilder.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {
// Pads or cuts the code to four bytes before reversing it, so "bitm" becomes "mtib". Build
// replaces exactly four bytes with the result; another length would shift everything behind it.
std::string Backwards(std::string code) {
  code.resize(4, ' ');
  return std::string(code.rbegin(), code.rend());
}
// Keeps the low 32 bits, so an address past the int32 range wraps around.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
}  // namespace

void PutInt32(std::string& bytes, int64_t at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  // The cast to char keeps the low byte of each shift: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes.at(static_cast<size_t>(at + i)) = static_cast<char>(v >> (8 * i));
}
void PutInt16(std::string& bytes, int64_t at, int16_t value) {
  const auto v = static_cast<uint16_t>(value);
  bytes.at(static_cast<size_t>(at)) = static_cast<char>(v & 0xFF);
  bytes.at(static_cast<size_t>(at + 1)) = static_cast<char>(v >> 8);
}
int32_t GetInt32(const std::string& bytes, int64_t at) {
  uint32_t v = 0;
  // Each byte goes through unsigned char first; a negative char would otherwise sign-extend and
  // set all the bits above it.
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(static_cast<size_t>(at + i)))) << (8 * i);
  return static_cast<int32_t>(v);
}
int16_t GetInt16(const std::string& bytes, int64_t at) {
  const auto lo = static_cast<unsigned char>(bytes.at(static_cast<size_t>(at)));
  const auto hi = static_cast<unsigned char>(bytes.at(static_cast<size_t>(at + 1)));
  return static_cast<int16_t>(lo | (hi << 8));
}

MapBuilder& MapBuilder::AddBitmap(const std::string& name, int entries, int32_t size) {
  TagShape tag;
  tag.name = name;
  tag.ident = 0xE0000000u + static_cast<uint32_t>(tags_.size());
  for (int i = 0; i < entries; ++i) {
    // nextShared_ runs on across calls: after a tag of 3 entries of 4096 bytes, the next tag's
    // pixels start at 12288.
    tag.bitmaps.push_back({0x0100, nextShared_, size});
    nextShared_ += size;
  }
  return Add(std::move(tag));
}

BuiltMap MapBuilder::Build() const {
  BuiltMap out;
  const int32_t n = static_cast<int32_t>(tags_.size());
  out.vertOffset = kHeaderSize + inMapPixels_;
  out.indexOffset = out.vertOffset + vertexBytes_;
  out.mapMagic = mapMagic_;
  // With the default sizes the index lies at 2048 + 256 + 1024 = 3328 and its entries start at
  // 3368, so the magic is 0x40440028 - 3368 = 0x4043F300. The first entry's address is then
  // mapMagic itself.
  out.magic = Wrap(int64_t{mapMagic_} - (int64_t{out.indexOffset} + 40));

  int64_t cursor = int64_t{out.indexOffset} + 40 + 32 * int64_t{n};
  for (const TagShape& t : tags_) {
    out.nameOffset.push_back(static_cast<int32_t>(cursor));
    // The extra byte is the name's terminating zero, which the zero fill supplies.
    cursor += static_cast<int64_t>(t.name.size()) + 1;
  }
  // Rounds up to a multiple of four: 3401 becomes 3404, and 3404 stays.
  cursor = (cursor + 3) & ~int64_t{3};
  for (size_t i = 0; i < tags_.size(); ++i) {
    out.dataOffset.push_back(static_cast<int32_t>(cursor));
    cursor += 108;
  }
  for (const TagShape& t : tags_) {
    out.entryListOffset.push_back(static_cast<int32_t>(cursor));
    cursor += 48 * static_cast<int64_t>(t.bitmaps.size());
  }
  // The cursor is 64 bits wide, so a total that is too large shows here. Offsets already narrowed
  // above are discarded with the throw.
  if (cursor > INT32_MAX) throw std::length_error("synthetic map too large");

  std::string& b = out.bytes;
  b.assign(static_cast<size_t>(cursor), '\0');
  std::memcpy(b.data(), "daeh", 4);
  PutInt32(b, 16, out.indexOffset);
  // Gives pixel and vertex bytes values that depend on their position (3 at 2048, 10 at 2049), so
  // moved data can be told from data left in place. The pattern repeats every 256 bytes.
  for (int32_t i = kHeaderSize; i < out.indexOffset; ++i)
    b[static_cast<size_t>(i)] = static_cast<char>((i * 7 + 3) & 0xFF);
  PutInt32(b, out.indexOffset + 0, mapMagic_);
  // An override changes only the stored number; the tags written stay the same.
  PutInt32(b, out.indexOffset + 12, tagCount_.value_or(n));
  PutInt32(b, out.indexOffset + 20, out.vertOffset);
  const auto address = [&](int32_t fileOffset) { return Wrap(int64_t{fileOffset} + out.magic); };
  for (int32_t i = 0; i < n; ++i) {
    const TagShape& t = tags_[static_cast<size_t>(i)];
    const int64_t e = int64_t{out.indexOffset} + 40 + 32 * int64_t{i};
    b.replace(static_cast<size_t>(e), 4, Backwards(t.class1));
    b.replace(static_cast<size_t>(e + 4), 4, Backwards(t.class2));
    b.replace(static_cast<size_t>(e + 8), 4, Backwards(t.class3));
    PutInt32(b, e + 12, static_cast<int32_t>(t.ident));
    PutInt32(b, e + 16, address(out.nameOffset[static_cast<size_t>(i)]));
    PutInt32(b, e + 20, address(out.dataOffset[static_cast<size_t>(i)]));
    b.replace(static_cast<size_t>(out.nameOffset[static_cast<size_t>(i)]), t.name.size(), t.name);
    const int32_t d = out.dataOffset[static_cast<size_t>(i)];
    PutInt32(b, d + 96, t.countOverride.value_or(static_cast<int32_t>(t.bitmaps.size())));
    PutInt32(b, d + 100, address(out.entryListOffset[static_cast<size_t>(i)]));
    for (size_t k = 0; k < t.bitmaps.size(); ++k) {
      const int32_t en = out.entryListOffset[static_cast<size_t>(i)] + 48 * static_cast<int32_t>(k);
      // Fills the bytes before Flags with 0xA0 to 0xAD, so a stray write there shows up in a
      // comparison.
      for (int j = 0; j < 14; ++j) b[static_cast<size_t>(en + j)] = static_cast<char>(0xA0 + j);
      PutInt16(b, en + 14, static_cast<int16_t>(t.bitmaps[k].flags));
      PutInt32(b, en + 24, t.bitmaps[k].pixelOffset);
      PutInt32(b, en + 28, t.bitmaps[k].pixelSize);
    }
  }
  return out;
}

std::string PixelPattern(int64_t size, uint32_t salt) {
  std::string out(static_cast<size_t>(size), '\0');
  uint32_t x = salt * 2654435761u + 12345u;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte because the low bits of such a generator repeat after short periods. A
    // shorter pattern is a prefix of a longer one with the same salt.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  const QByteArray data = file.readAll();
  return std::string(data.constData(), static_cast<size_t>(data.size()));
}

void WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    throw std::runtime_error("cannot write " + path.toStdString());
  }
}

MapFolder::MapFolder() {
  // QTemporaryDir reports a failed creation only through isValid().
  if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
}

QString MapFolder::Write(const QString& name, const std::string& bytes) const {
  const QString path = Path(name);
  WriteFile(path, bytes);
  return path;
}

QStringList MapFolder::Entries() const {
  // Hidden brings in dot files and System brings in FIFOs and the like, so leftovers of either
  // sort are listed too.
  return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace testsupport
