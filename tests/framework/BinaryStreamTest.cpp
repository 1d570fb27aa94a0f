/*
 * Checks a positioned binary stream against files whose exact bytes the tests know, from number
 * decoding and cached reads to damage errors, writes, refusals and in-place copies. The tests
 * write a file into their own MapFolder, open it through BinaryStream::Open or a FileRef, set the
 * position and byte order, then compare the values read, the position and, after writing, the
 * file's bytes. Byte order and position are state of the stream, so a test that reuses one stream
 * sets them again before the calls that depend on them. Streams that wrote are closed before the
 * file is read back from disk.
 */
#include "framework/BinaryStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "framework/Errors.h"
#include "framework/FileRef.h"
#include "support/Deadline.h"
#include "support/MapBuilder.h"

using fw::BinaryStream;
using testsupport::MapFolder;
using testsupport::PixelPattern;

namespace {

// Boundary offsets are built from this size, so they fall at 65536, 131072 and so on. The
// straddling cases only straddle if it agrees with the block size of the stream's cache.
constexpr int64_t kBlock = 64 * 1024;

std::unique_ptr<BinaryStream> OpenRead(const QString& path) {
  return BinaryStream::Open(path, BinaryStream::Mode::ReadOnly);
}
std::unique_ptr<BinaryStream> OpenWrite(const QString& path) {
  return BinaryStream::Open(path, BinaryStream::Mode::ReadWrite);
}

// The message of the DamagedFileError that `read` raises, or "" when it raises none.
std::string DamageText(const std::function<void()>& read) {
  // Only damage is turned into text. Any other exception passes through and fails the calling
  // test, so an error of the wrong type can't be mistaken for "no damage".
  try {
    read();
  } catch (const fw::DamagedFileError& e) {
    return e.what();
  }
  return "";
}

// Goes through uint8_t because char may be signed: a byte of 0xF4 would otherwise widen to a
// negative int and set the upper bits of a number put together with OR.
uint8_t At(const std::string& bytes, int64_t i) {
  return static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
}

TEST(BinaryStream, NumbersInBothByteOrders) {
  MapFolder dir;
  const QString path = dir.Write("n.bin", std::string("\x81\x02\x03\xF4\x05", 5));
  struct Case {
    bool little;
    int64_t at;
    int width;
    int64_t expected;  // signed reads sign-extended; the unsigned read as unsigned
    bool isUnsigned;
  };
  // The bytes 81 02 at offset 0 give 0x0281 = 641 little-endian, but 0x8102 big-endian, which is
  // negative as a signed 16-bit number. The rows at offset 1 show that a number needs no
  // alignment.
  const Case cases[] = {
      {true, 0, 1, -127, false},
      {false, 0, 1, -127, false},
      {true, 0, 2, 0x0281, false},
      {false, 0, 2, static_cast<int16_t>(0x8102), false},
      {true, 0, 4, static_cast<int32_t>(0xF4030281u), false},
      {false, 0, 4, static_cast<int32_t>(0x810203F4u), false},
      {true, 0, 4, 0xF4030281u, true},
      {false, 1, 4, 0x0203F405u, true},
      {true, 1, 4, 0x05F40302u, true},
  };
  // One stream serves all rows, so the byte order also has to be switchable between reads on an
  // open stream.
  auto s = OpenRead(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "little " << c.little << " at " << c.at << " width "
                                    << c.width << (c.isUnsigned ? " unsigned" : ""));
    s->LittleEndian = c.little;
    s->SetPosition(c.at);
    int64_t got = 0;
    if (c.isUnsigned) got = s->ReadUInt32();
    else if (c.width == 1) got = s->ReadInt8();
    else if (c.width == 2) got = s->ReadInt16();
    else got = s->ReadInt32();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(s->Position(), c.at + c.width);
  }
}

TEST(BinaryStream, ReadsAcrossCacheBlocks) {
  MapFolder dir;
  // Ten blocks and a bit: more blocks than the cache holds, so blocks are evicted and re-read.
  const std::string bytes = PixelPattern(10 * kBlock + 77, 3);
  const QString path = dir.Write("big.bin", bytes);
  auto s = OpenRead(path);
  s->LittleEndian = true;

  // Numbers that straddle a block boundary, visited out of order.
  for (const int64_t at : {kBlock - 2, 9 * kBlock - 1, kBlock - 3, 5 * kBlock - 1, 3 * kBlock,
                           2 * kBlock - 4, 10 * kBlock + 73, int64_t{0}}) {
    SCOPED_TRACE(at);
    s->SetPosition(at);
    // The top byte is cast before its shift because a uint8_t promotes to int, where a value of
    // 0x80 or more shifted by 24 would reach the sign bit.
    const uint32_t expected = At(bytes, at) | At(bytes, at + 1) << 8 | At(bytes, at + 2) << 16 |
                              static_cast<uint32_t>(At(bytes, at + 3)) << 24;
    EXPECT_EQ(s->ReadUInt32(), expected);
  }

  // Byte by byte with a peek and a step back, as names are read, over the first boundary.
  s->SetPosition(kBlock - 100);
  std::string walked;
  // Reading a byte moves the position on by one, so the step back makes ReadByte return the byte
  // just peeked. At the boundary this goes back and forth between two blocks; 200 rounds cover 100
  // bytes on either side.
  while (s->Position() < kBlock + 100) {
    const int8_t peeked = s->ReadInt8();
    s->SetPosition(s->Position() - 1);
    const char taken = s->ReadByte();
    ASSERT_EQ(static_cast<char>(peeked), taken);
    walked.push_back(taken);
  }
  EXPECT_EQ(walked, bytes.substr(static_cast<size_t>(kBlock - 100), 200));

  // Raw reads: one across a boundary, one large enough to go past the cache, the whole file.
  struct Raw {
    int64_t at;
    int32_t count;
  };
  for (const Raw r : {Raw{kBlock - 10, 20}, Raw{kBlock + 5, static_cast<int32_t>(5 * kBlock)},
                      Raw{0, static_cast<int32_t>(bytes.size())}}) {
    SCOPED_TRACE(r.at);
    s->SetPosition(r.at);
    EXPECT_EQ(s->Read(r.count), bytes.substr(static_cast<size_t>(r.at), static_cast<size_t>(r.count)));
    EXPECT_EQ(s->Position(), r.at + r.count);
  }
}

TEST(BinaryStream, RawReadAtTheEndReturnsWhatIsLeft) {
  MapFolder dir;
  const QString path = dir.Write("r.bin", "abcdef");
  auto s = OpenRead(path);
  struct Case {
    int64_t at;
    int32_t count;
    std::string expected;
    int64_t positionAfter;
  };
  // A raw read is cut short at the end instead of failing: 10 bytes asked for at offset 3 of 6
  // give "def" and leave the position at 6. With nothing to return, be it past the end or for a
  // zero or negative count, the position stays where it was.
  const Case cases[] = {
      {3, 10, "def", 6}, {6, 4, "", 6}, {100, 4, "", 100}, {0, 0, "", 0}, {2, -5, "", 2},
      {0, 6, "abcdef", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    s->SetPosition(c.at);
    EXPECT_EQ(s->Read(c.count), c.expected);
    EXPECT_EQ(s->Position(), c.positionAfter);
  }
}

TEST(BinaryStream, ReadsOutsideTheFileNameFileAndOffset) {
  MapFolder dir;
  const QString path = dir.Write("level.map", std::string(12046, 'x'));
  auto s = OpenRead(path);
  s->ReadInt32();  // a cached block, so the rows below also pass the cache's fast path
  struct Case {
    int64_t at;
    std::function<void(BinaryStream&)> read;
    std::string expected;
  };
  const auto msg = [](const std::string& offset) {
    return "level.map is damaged: a read at offset " + offset + " lies outside the file (12046 bytes)";
  };
  // The offset named is where the read starts, not the first byte missing: four bytes at 12044
  // would end at 12048, and the text says 12044. Small negative offsets appear as unsigned 32-bit
  // numbers, so -128 becomes 4294967296 - 128 = 4294967168, while offsets beyond 32 bits are
  // printed whole. At INT64_MAX, adding the width to the position would overflow, so a bounds
  // check must not depend on that sum.
  const Case cases[] = {
      {12046, [](BinaryStream& b) { b.ReadInt8(); }, msg("12046")},
      {12044, [](BinaryStream& b) { b.ReadInt32(); }, msg("12044")},
      {12045, [](BinaryStream& b) { b.ReadInt16(); }, msg("12045")},
      {12043, [](BinaryStream& b) { b.ReadUInt32(); }, msg("12043")},
      {12046, [](BinaryStream& b) { b.ReadByte(); }, msg("12046")},
      {-128, [](BinaryStream& b) { b.ReadInt32(); }, msg("4294967168")},
      {-1, [](BinaryStream& b) { b.ReadInt8(); }, msg("4294967295")},
      {-128, [](BinaryStream& b) { b.Read(4); }, msg("4294967168")},
      {int64_t{1} << 40, [](BinaryStream& b) { b.ReadInt32(); }, msg("1099511627776")},
      {INT64_MAX, [](BinaryStream& b) { b.ReadInt32(); }, msg(std::to_string(INT64_MAX))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // Stands outside DamageText, so moving to an impossible offset must itself succeed; the error
    // belongs to the read that follows.
    s->SetPosition(c.at);
    EXPECT_EQ(DamageText([&] { c.read(*s); }), c.expected);
  }
  // The last whole number still reads after all those failures.
  s->SetPosition(12042);
  EXPECT_NO_THROW(s->ReadInt32());
}

TEST(BinaryStream, WritesOverwriteLengthenAndAreReadBack) {
  MapFolder dir;
  const QString path = dir.Write("w.bin", std::string(10, '\0'));
  auto s = OpenWrite(path);
  s->LittleEndian = true;
  s->SetPosition(0);
  EXPECT_EQ(s->ReadInt32(), 0);  // the block is now cached

  s->SetPosition(0);
  s->WriteInt32(0x04030201);
  s->SetPosition(0);
  EXPECT_EQ(s->ReadInt32(), 0x04030201) << "a read after a write sees the write";

  s->SetPosition(8);
  s->Write("ABCD");  // runs two bytes past the end
  EXPECT_EQ(s->Length(), 12);
  EXPECT_EQ(s->Position(), 12);
  s->SetPosition(16);  // past the end: the gap reads as zeros
  s->WriteInt8(-1);
  EXPECT_EQ(s->Length(), 17);
  s->LittleEndian = false;
  s->SetPosition(4);
  s->WriteInt32(0x0A0B0C0D);
  s->SetPosition(10);
  // Offsets 10 and 11 hold the end of "ABCD", 12 to 15 the gap and 16 the byte written as -1,
  // which makes 7 of the 100 bytes asked for. The explicit length keeps the string from ending at
  // its first zero.
  EXPECT_EQ(s->Read(100), std::string("CD\0\0\0\0\xFF", 7));
  s->Close();
  s->Close();  // a second close does nothing

  // The literal is split after \x0D because a hex escape takes in every hex digit that follows,
  // and "ABCD" would be read as part of it.
  EXPECT_EQ(testsupport::ReadFile(path),
            std::string("\x01\x02\x03\x04\x0A\x0B\x0C\x0D" "ABCD\0\0\0\0\xFF", 17));
}

TEST(BinaryStream, RefusesWhatItCannotDo) {
  MapFolder dir;
  const QString path = dir.Write("ro.bin", "keep");
  {
    auto s = OpenRead(path);
    EXPECT_FALSE(s->Writable());
    EXPECT_THROW(s->WriteInt32(1), fw::IOError);
    EXPECT_THROW(s->Write("x"), fw::IOError);
    EXPECT_THROW(s->WriteInt8(1), fw::IOError);
    s->Close();
  }
  EXPECT_EQ(testsupport::ReadFile(path), "keep");
  {
    auto s = OpenWrite(path);
    // Taking a negative position is allowed here too; it is the write that throws, and the file
    // keeps its bytes.
    s->SetPosition(-4);
    EXPECT_THROW(s->WriteInt32(1), fw::IOError);
    s->Close();
  }
  EXPECT_EQ(testsupport::ReadFile(path), "keep");

  for (const QString& name : {QString("missing.map"), QString()}) {
    SCOPED_TRACE(name.toStdString());
    for (const auto mode : {BinaryStream::Mode::ReadOnly, BinaryStream::Mode::ReadWrite}) {
      try {
        BinaryStream::Open(dir.Path(name), mode);
        ADD_FAILURE() << "opened";
      } catch (const fw::IOError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot open"), std::string::npos) << e.what();
      }
    }
  }
}

// A FIFO (which an open would wait on for a writer), a folder and a device are refused at once
// by every kind of open, with one text.
TEST(BinaryStream, OnlyRegularFilesOpenAndNothingElseBlocks) {
  MapFolder dir;
  const QString fifo = dir.Path("pipe.map");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir(dir.Path("")).mkdir("folder.map"));
  const std::pair<QString, const char*> files[] = {
      {fifo, "pipe.map"}, {dir.Path("folder.map"), "folder.map"}, {"/dev/null", "null"}};
  const std::pair<const char*, std::function<void(const fw::FileRef&)>> opens[] = {
      {"read-only", [](const fw::FileRef& f) { f.OpenAsBinaryFile(false); }},
      {"read-write", [](const fw::FileRef& f) { f.OpenAsBinaryFile(true); }},
      {"staged", [](const fw::FileRef& f) { f.OpenAtomic(); }},
  };
  for (const auto& [path, name] : files) {
    for (const auto& [kind, open] : opens) {
      SCOPED_TRACE(std::string(name) + ", " + kind);
      // The captures of open and path are spelled out because a plain [&] can't capture structured
      // bindings in C++17.
      const std::string text = testsupport::WithinDeadline(fifo, [&, &open = open, &path = path] {
        try {
          open(fw::FileRef(path));
        } catch (const fw::IOError& e) {
          return std::string(e.what());
        }
        return std::string("opened");
      });
      EXPECT_EQ(text, std::string("Cannot open ") + name + ": it is not a regular file");
    }
  }
  // The refused staged opens must leave no extra file in the folder either.
  EXPECT_EQ(dir.Entries(), QStringList({"folder.map", "pipe.map"}));
}

TEST(BinaryStream, CopyWithinMovesBytesEitherWay) {
  // In place, with ranges that overlap forward and backward and one that lengthens the file.
  struct Case {
    const char* name;
    int64_t to, from, count;
  };
  const int64_t length = 3 * 1024 * 1024 + 5;  // more than one piece of the copy
  // Moving on by 100 overwrites source bytes not yet copied unless the copy runs from the back;
  // moving back by 100 needs the opposite order. The third row ends at length - 10 + 2097152 and
  // so lengthens the file.
  const Case cases[] = {
      {"on by a little", 100, 0, length - 100},
      {"back by a little", 0, 100, length},
      {"past the end", length - 10, 5, 2 * 1024 * 1024},
      {"onto itself", 7, 7, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapFolder dir;
    std::string model = PixelPattern(length, 4);
    const QString path = dir.Write("f.bin", model);
    // substr stops at the end of the string, and the copy is expected to do the same: "back by a
    // little" asks for length bytes from 100, but only length - 100 exist, and the position ends
    // there.
    const std::string moved = model.substr(static_cast<size_t>(c.from), static_cast<size_t>(c.count));
    model.resize(std::max(model.size(), static_cast<size_t>(c.to) + moved.size()));
    model.replace(static_cast<size_t>(c.to), moved.size(), moved);
    auto s = OpenWrite(path);
    s->SetPosition(c.to);
    s->CopyWithin(c.from, c.count);
    EXPECT_EQ(s->Position(), c.to + static_cast<int64_t>(moved.size()));
    EXPECT_EQ(s->Length(), static_cast<int64_t>(model.size()));
    s->Close();
    // Compared as a bool so that a failure doesn't print megabytes of bytes.
    EXPECT_TRUE(testsupport::ReadFile(path) == model);
  }
}

// Being opened for writing must not by itself change the contents: reads fill the cache, and
// closing must not write anything different back.
TEST(BinaryStream, ReadWriteStreamOnlyReadLeavesFileAsItWas) {
  MapFolder dir;
  const std::string bytes = PixelPattern(3 * kBlock, 9);
  const QString path = dir.Write("same.bin", bytes);
  auto s = OpenWrite(path);
  s->LittleEndian = true;
  s->SetPosition(kBlock + 1);
  s->ReadInt32();
  s->Read(1000);
  s->Close();
  EXPECT_EQ(testsupport::ReadFile(path), bytes);
}

}  // namespace
