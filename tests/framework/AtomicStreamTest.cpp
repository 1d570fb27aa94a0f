/*
 * Checks that writes through an AtomicStream can be read back at once, yet reach the file only on
 * Close, and then whole or not at all. Most tests put a file in a MapFolder, open it with
 * OpenAtomic, change it and compare both the bytes and the folder listing, so that a leftover
 * temporary file shows. A hook held by HookScope selects the way of committing and can throw at a
 * named stage of the commit. Work that needs an ordinary user or a lowered limit runs in a forked
 * child, and the last test kills children in the middle of rewrites.
 */
#include "framework/AtomicStream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <acl/libacl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/Errors.h"
#include "framework/FileRef.h"
#include "support/CommitWays.h"
#include "support/MapBuilder.h"

using fw::AtomicStream;
using fw::BinaryStream;
using testsupport::GetInt32;
using testsupport::HookFor;
using testsupport::kWays;
using testsupport::Way;
using testsupport::MapFolder;
using testsupport::PixelPattern;
using testsupport::PutInt32;

namespace {

std::unique_ptr<BinaryStream> OpenAtomic(const QString& path) {
  // A fresh stream stands at position 0; several tests rely on this and write without calling
  // SetPosition.
  return fw::FileRef(path).OpenAtomic();
}

// Runs the test with the fault hook set, and clears it whatever happens.
struct HookScope {
  explicit HookScope(std::function<void(const char*)> hook) {
    AtomicStream::SetFaultHook(std::move(hook));
  }
  // The hook belongs to the class, not to one stream, so scopes must not nest: the inner one would
  // clear the hook and leave the outer one without it.
  ~HookScope() { AtomicStream::SetFaultHook(nullptr); }
};

// The name of the temporary file of level.map.
const QString kTemporary = ".level.map.brackenwolde-saving";

// Does to a string what a write should do to the stream. Past the end, the gap is filled with
// zeros: 3 bytes written at 12 into a 10-byte model give 15 bytes, with bytes 10 and 11 zero.
void Overwrite(std::string& model, int64_t at, const std::string& bytes) {
  const auto end = static_cast<size_t>(at) + bytes.size();
  if (model.size() < end) model.resize(end, '\0');
  model.replace(static_cast<size_t>(at), bytes.size(), bytes);
}

// What `open` throws as IOError, or "" when it throws nothing.
std::string IOErrorText(const std::function<void()>& open) {
  try {
    // Other exception types pass through, so a failure of the wrong kind is not mistaken for the
    // expected text.
    open();
  } catch (const fw::IOError& e) {
    return e.what();
  }
  return "";
}

// Runs `work` in a forked child and returns the text it produced (or why it produced none).
std::string InChild(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
  // The child leaves by _exit, so it neither returns into the test that called it nor runs the
  // exit handlers and static destructors it shares with the parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text;
    try {
      text = work();
    } catch (const std::exception& e) {
      // The exception must not leave the child's branch, or the child would unwind into the test
      // code and carry on as a second test run.
      text = std::string("child threw: ") + e.what();
    }
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      // A pipe may take fewer bytes than offered, so the loop goes on from where the last write
      // stopped.
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reads to the end of the pipe before waiting: a child with more text than the pipe holds would
  // block on its write while the parent waited for its exit. The end is seen only because the
  // parent has closed its own writing end.
  std::string text;
  char buffer[512];
  ssize_t n = 0;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal may have sent part of its text, so that text is dropped and the raw
  // wait status given instead.
  if (!WIFEXITED(status)) return "child died with status " + std::to_string(status);
  return text;
}

mode_t ModeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  // Drops the file type and keeps the permission bits with set-user-ID, set-group-ID and sticky. A
  // failed stat gives 0, a mode that no caller expects.
  return st.st_mode & 07777;
}

void Chmod(const QString& path, mode_t mode) {
  // Throws because a test that went on with the wrong mode would prove nothing.
  if (::chmod(QFile::encodeName(path).constData(), mode) != 0) throw std::runtime_error("chmod");
}

// Runs each list of writes against the stream and against a plain string, and compares the two
// after each write, not just at the end. A wrong overlap is thus reported at the write that caused
// it.
TEST(AtomicStream, StagedWritesAreReadBackAndCommittedWhole) {
  constexpr int64_t kLength = 200 * 1024;  // a few cache blocks
  struct Write {
    int64_t at;
    int64_t size;
    bool moved;         // handed over as an rvalue buffer
    // A source of 0 is valid, so -1 marks a write that is not a copy.
    int64_t from = -1;  // else: CopyWithin(from, size) at `at`
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
  };
  // Each case aims at one way in which staged ranges can meet. In the splitting case, 100 bytes at
  // 4000 fall inside 1000 to 8999 and leave 1000 to 3999 and 4100 to 8999. In the one-byte case,
  // 95 to 108 covers all of 100 to 109 but byte 109, and 301 to 308 leaves bytes 300 and 309.
  const Case cases[] = {
      {"small writes in the original", {{16, 4, false}, {100000, 4, false}, {kLength - 1, 1, false}}},
      {"writes inside an earlier write",
       {{1000, 50000, true}, {2000, 4, false}, {50996, 4, false}, {1000, 1, false}}},
      {"a moved write splits an earlier one", {{1000, 8000, true}, {4000, 100, true}}},
      {"a write over the ends of two earlier ones",
       {{1000, 1000, false}, {3000, 1000, true}, {1500, 2000, false}}},
      {"a write over several earlier ones",
       {{10, 4, false}, {20, 4, false}, {30, 4, false}, {5, 100, true}, {40, 4, false}}},
      {"writes that leave one byte of earlier ones",
       {{100, 10, false}, {95, 14, false}, {200, 10, true}, {201, 14, false}, {300, 10, false},
        {301, 8, true}}},
      {"a write that starts where another ends", {{100, 50, false}, {150, 50, false}, {99, 2, false}}},
      {"lengthening, with a gap that reads as zero",
       {{kLength + 5000, 3000, true}, {kLength + 1000, 10, false}, {kLength - 2, 4, false}}},
      {"a moved tail one block on, then small writes in it",
       {{70000, kLength - 70000, true}, {16, 4, false}, {kLength + 20, 4, false}, {kLength + 15, 1, false}}},
      {"a tail copied one block on, then new bytes in front and small writes in it",
       {{kLength - 100, 4, false}, {80000, kLength - 10000, false, 10000}, {10000, 70000, true},
        {16, 4, false}, {kLength + 20, 4, false}, {kLength + 15, 1, false}, {79998, 4, false}}},
      {"copies of copies and of staged bytes, back and on",
       {{500, 1000, false}, {5000, 3000, false, 0}, {100, 7000, false, 4000},
        {150000, 40000, false, 90}, {1, 60000, false, 150001}}},
      {"a copy of a range past the old end, and onto itself",
       {{kLength + 500, 10, false}, {1000, 1000, false, kLength - 500}, {2000, 5000, false, 2000},
        {kLength + 4000, 20000, false, 0}}},
      {"a copy that runs past the end copies what there is",
       {{100, 100000, false, kLength - 60000}}},
  };
  for (const Case& c : cases) {
    for (const bool buffered : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (buffered ? ", buffered copy" : ""));
      HookScope hook(HookFor({"", false, buffered}));
      MapFolder dir;
      const std::string original = PixelPattern(kLength, 7);
      const QString path = dir.Write("f.bin", original);
      std::string model = original;
      auto s = OpenAtomic(path);
      s->LittleEndian = true;
      // A new salt for each write makes the patterns differ, so bytes left over from an earlier
      // write do not pass for the new ones.
      uint32_t salt = 100;
      for (const Write& w : c.writes) {
        // Fill the cache around the write first, so a stale block would show.
        s->SetPosition(std::min(w.at, s->Length() - 4));
        s->ReadInt32();
        // The source is taken from the model before it changes, so an overlapping copy is expected
        // to act as if it had been read whole first. substr stops at the end, as the copy should:
        // 100000 bytes asked for from kLength - 60000 give 60000.
        std::string bytes = w.from >= 0 ? model.substr(static_cast<size_t>(w.from), static_cast<size_t>(w.size))
                                        : PixelPattern(w.size, ++salt);
        // Noted now, because bytes may be moved from below, and because a copy cut short at the
        // end writes fewer than w.size.
        const auto written = static_cast<int64_t>(bytes.size());
        Overwrite(model, w.at, bytes);
        s->SetPosition(w.at);
        // The destination of CopyWithin is the current position, which is why the position is set
        // first.
        if (w.from >= 0) s->CopyWithin(w.from, w.size);
        else if (w.moved) s->Write(std::move(bytes));
        else s->Write(bytes);
        ASSERT_EQ(s->Position(), w.at + written);
        ASSERT_EQ(s->Length(), static_cast<int64_t>(model.size()));
        s->SetPosition(0);
        // Asks for ten bytes too many, so it also shows that a read stops at the end.
        ASSERT_EQ(s->Read(static_cast<int32_t>(model.size()) + 10), model);
        // These reads straddle the borders of the write: two bytes before it and two in it, its
        // first four, then its last two and two beyond. Those that would leave the stream are
        // skipped.
        for (const int64_t at : {w.at - 2, w.at, w.at + w.size - 2}) {
          if (at < 0 || at + 4 > s->Length()) continue;
          s->SetPosition(at);
          ASSERT_EQ(s->ReadInt32(), GetInt32(model, at)) << "at " << at;
        }
        // Nothing may reach the file on disk before Close, however many writes are staged.
        ASSERT_EQ(dir.Read("f.bin"), original);
      }
      s->Close();
      s->Close();  // a second Close does nothing
      EXPECT_EQ(dir.Read("f.bin"), model);
      EXPECT_EQ(dir.Entries(), QStringList{"f.bin"});
    }
  }
}

// Rewrites a map in two ways, by CopyWithin and by reading the tail into a buffer, and expects the
// same bytes from both, for each way of committing.
TEST(AtomicStream, InsertsInFrontOfTheTail) {
  // The layout rewrite: raise two stored offsets, read the tail (which must hold the second
  // one already), write new bytes where it began and the tail behind them, then patch a record
  // that has moved with the tail.
  constexpr int32_t kV = 1000, kI = 3000, kS = 512, kEntry = 3500;
  std::string map = PixelPattern(4096, 3);
  PutInt32(map, 16, kI);
  PutInt32(map, kI + 20, kV);
  const std::string pixels = PixelPattern(kS, 9);
  // Built by hand as the reference. The offset at 16 stays in place and becomes 3512; the one at
  // 3020 moves to 3532 and becomes 1512; the entry's fields end up at 4036 and 4027. The whole
  // grows from 4096 to 4608 bytes.
  std::string expected = map.substr(0, kV) + pixels + map.substr(kV);
  PutInt32(expected, 16, kI + kS);
  PutInt32(expected, kI + kS + 20, kV + kS);
  PutInt32(expected, kEntry + kS + 24, kV);
  expected[kEntry + kS + 15] = '\0';

  for (const Way& way : kWays) {
    for (const bool copyWithin : {false, true}) {
      SCOPED_TRACE(testing::Message() << way.name << (copyWithin ? ", CopyWithin" : ", Read and Write"));
      HookScope hook(HookFor(way));
      MapFolder dir;
      const QString path = dir.Write("level.map", map);
      auto s = OpenAtomic(path);
      s->LittleEndian = true;
      s->SetPosition(16);
      s->WriteInt32(kI + kS);
      s->SetPosition(kI + 20);
      const int32_t v = s->ReadInt32();
      ASSERT_EQ(v, kV);
      s->SetPosition(kI + 20);
      // Changed before the tail is copied or read, so the new value travels with the tail. Done
      // afterwards, it would have to go to the moved place instead.
      s->WriteInt32(v + kS);
      if (copyWithin) {
        // The tail has to be copied on before the pixels are written at v, since they would
        // overwrite its first 512 bytes.
        s->SetPosition(v + kS);
        s->CopyWithin(v, s->Length() - v);
        s->SetPosition(v);
        s->Write(pixels);
      } else {
        s->SetPosition(v);
        fw::ByteBuffer tail = s->Read(static_cast<int32_t>(s->Length() - v));
        // Reading must show the staged change, not the file on disk: the offset at 3020 lies at
        // 2020 in the tail and already holds 1512.
        ASSERT_EQ(GetInt32(tail, kI + 20 - kV), kV + kS);
        s->SetPosition(v);
        s->Write(pixels);
        s->SetPosition(v + kS);
        // Handed over as an rvalue, so the large buffer is offered to the stream instead of being
        // passed as a constant.
        s->Write(std::move(tail));
      }
      // The entry now lies 512 further on, so the new address is used; at the old one the bytes
      // would belong to another part of the tail.
      s->SetPosition(kEntry + kS + 24);
      s->WriteInt32(v);
      s->SetPosition(kEntry + kS + 15);
      s->WriteInt8(0);
      EXPECT_EQ(s->Length(), static_cast<int64_t>(map.size()) + kS);
      s->SetPosition(0);
      EXPECT_EQ(s->Read(1 << 20), expected);
      EXPECT_EQ(dir.Read("level.map"), map);
      s->Close();
      EXPECT_EQ(dir.Read("level.map"), expected);
      EXPECT_EQ(dir.Entries(), QStringList{"level.map"});
    }
  }
}

TEST(AtomicStream, ReleasedWithoutCloseLeavesTheFileAsItWas) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    HookScope hook(HookFor(way));
    MapFolder dir;
    const std::string original = PixelPattern(100000, 4);
    const QString path = dir.Write("level.map", original);
    {
      // The inner block ends the stream's life without a Close, and the checks after it see what
      // its destructor left.
      auto s = OpenAtomic(path);
      s->SetPosition(16);
      s->WriteInt32(0x01020304);
      s->SetPosition(50000);
      s->Write(PixelPattern(200000, 5));  // lengthens the file
      // 50000 + 200000: the length counts the staged bytes, though the file itself still has
      // 100000.
      EXPECT_EQ(s->Length(), 250000);
    }
    EXPECT_EQ(dir.Read("level.map"), original);
    EXPECT_EQ(dir.Entries(), QStringList{"level.map"});
  }
}

TEST(AtomicStream, KeepsThePermissionBits) {
  // Under a strict umask, so that bits the temporary file would lose to it must be set again.
  const mode_t oldMask = ::umask(077);
  // With the mask 077, a file created with 0666 comes out as 0600. Of these modes only 0600 would
  // survive that, so the others show that the bits are set explicitly.
  for (const mode_t mode : {0640, 0600, 0604, 0755, 0666}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    MapFolder dir;
    const QString path = dir.Write("level.map", "old contents");
    Chmod(path, mode);
    auto s = OpenAtomic(path);
    s->SetPosition(0);
    // Replaces the first three bytes only. "new contents" therefore shows both the staged write
    // and the rest carried over from the old file.
    s->Write(std::string("new"));
    s->Close();
    EXPECT_EQ(ModeOf(path), mode);
    EXPECT_EQ(dir.Read("level.map"), "new contents");
  }
  ::umask(oldMask);
}

// Renaming the new file over the link would turn the link into a regular file and leave the real
// file old. The checks rule out both.
TEST(AtomicStream, ReplacesTheFileALinkPointsTo) {
  MapFolder dir;
  const QString target = dir.Write("real.map", "old contents");
  const QString link = dir.Path("level.map");
  ASSERT_TRUE(QFile::link(target, link));
  auto s = OpenAtomic(link);
  s->Write(std::string("new"));
  s->Close();
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(dir.Read("real.map"), "new contents");
  EXPECT_EQ(dir.Entries(), (QStringList{"level.map", "real.map"}));
}

// The ACL as text, or "" when the file has none beyond its permission bits.
std::string AclOf(const QString& path) {
  acl_t acl = ::acl_get_file(QFile::encodeName(path).constData(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  std::string text;
  // Gives 0 when the permission bits express the whole ACL, so a plain file yields "" and is told
  // apart from one with named entries.
  if (::acl_equiv_mode(acl, nullptr) != 0) {
    char* t = ::acl_to_any_text(acl, nullptr, ',', 0);
    if (t != nullptr) text = t;
    ::acl_free(t);
  }
  ::acl_free(acl);
  return text;
}

std::string AttributeOf(const QString& path, const char* name) {
  char value[256];
  const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
  // Built with the length, because a value may hold zero bytes. A missing attribute gives
  // "(none)", which differs from an empty value.
  return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
}

struct Ownership {
  uid_t owner;
  gid_t group;
  bool operator==(const Ownership&) const = default;
};
// A failed stat leaves both numbers at zero, which matches neither of the pairs the tests expect.
Ownership OwnershipOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return {st.st_uid, st.st_gid};
}

// A file with a named user and a named group in its ACL (mask rw-, so its group bits read
// rw- while the owning group may only read), and user attributes; or why that cannot be made.
std::string Decorate(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // The second value starts with a zero byte, so its length is passed explicitly and a copy that
  // treated it as a C string would lose it.
  if (::setxattr(native.constData(), "user.brackenwolde.note", "kept", 4, 0) != 0 ||
      ::setxattr(native.constData(), "user.other", "\0\1\2", 3, 0) != 0) {
    return std::string("no user attributes here: ") + std::strerror(errno);
  }
  acl_t acl = ::acl_from_text("u::rw-,u:65534:rw-,g::r--,g:65534:rw-,m::rw-,o::r--");
  if (acl == nullptr) return "no ACL from text";
  const int set = ::acl_set_file(native.constData(), ACL_TYPE_ACCESS, acl);
  // Saved at once, since acl_free may change errno before the message is made.
  const int error = errno;
  ::acl_free(acl);
  if (set != 0) return std::string("no ACLs here: ") + std::strerror(error);
  return "";
}

// Covers what a replaced file would lose if only its bytes were copied. It needs the right to give
// files away, as the chown below sets a foreign owner.
TEST(AtomicStream, KeepsTheAclAttributesModeOwnerAndGroup) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    HookScope hook(HookFor(way));
    MapFolder dir;
    const QString path = dir.Write("level.map", "old contents");
    // A file system without ACLs or user attributes skips the test instead of failing it.
    if (const std::string why = Decorate(path); !why.empty()) GTEST_SKIP() << why;
    // A group the file has that is not the process's own.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4321, 4322), 0);
    const std::string acl = AclOf(path);
    // Guards the comparison below: with no ACL to begin with, equal texts would prove nothing.
    ASSERT_NE(acl, "");
    const mode_t mode = ModeOf(path);
    // On a file with an ACL, the group bits of the mode show the mask. They read rw- here although
    // the owning group may only read, so carrying over the mode alone would widen that group's
    // access.
    ASSERT_EQ(mode & 070, 060) << "the group bits show the mask";

    auto s = OpenAtomic(path);
    s->Write(std::string("new"));
    s->Close();
    EXPECT_EQ(dir.Read("level.map"), "new contents");
    EXPECT_EQ(AclOf(path), acl);
    EXPECT_EQ(ModeOf(path), mode);
    EXPECT_EQ(AttributeOf(path, "user.brackenwolde.note"), "kept");
    EXPECT_EQ(AttributeOf(path, "user.other"), std::string("\0\1\2", 3));
    EXPECT_EQ(OwnershipOf(path), (Ownership{4321, 4322}));
  }
}

TEST(AtomicStream, AMemberOfTheGroupKeepsItWhereItCannotKeepTheOwner) {
  // Run as an ordinary user in the file's group: the file becomes the user's, in its old group.
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 4323;
  MapFolder dir;
  const QString path = dir.Write("level.map", "old contents");
  // The user must be able to make and rename files in the folder, and the file's group must be
  // able to write the file.
  Chmod(dir.Path(""), 0777);
  Chmod(path, 0664);
  ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, kGroup), 0);
  const std::string text = InChild([&] {
    // The order counts: supplementary groups, then the group, then the user, since after setuid
    // the process may no longer change the others. The primary group becomes 65534, so a new file
    // would not normally get group 4323 by itself.
    const gid_t groups[] = {kGroup};
    if (::geteuid() == 0 &&
        (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(kUser) != 0)) {
      return std::string("no setuid");
    }
    return IOErrorText([&] {
      auto s = OpenAtomic(path);
      s->Write(std::string("new"));
      s->Close();
    });
  });
  Chmod(dir.Path(""), 0700);
  // Empty means that no IOError came and that the change of user worked, as "no setuid" would show
  // up here too.
  EXPECT_EQ(text, "");
  EXPECT_EQ(dir.Read("level.map"), "new contents");
  EXPECT_EQ(OwnershipOf(path), (Ownership{kUser, kGroup}));
  EXPECT_EQ(ModeOf(path), 0664);
}

// A stale temporary file is found by its exact name, worked out from the resolved path. Anything
// else in the folder must keep both its name and its contents.
TEST(AtomicStream, RemovesItsOwnStaleTemporaryFileAndNoOther) {
  // Look-alikes: the name older versions used, and near names.
  const QStringList others = {".level.map.saving", "level.map.brackenwolde-saving",
                              ".level.map.brackenwolde-saving~", ".level.map.brackenwolde-saving.1",
                              ".other.map.brackenwolde-saving", ".level.brackenwolde-saving",
                              ".level.map.brackenwolde"};
  // The clean-up can be called directly and also happens on opening. The second entry drops the
  // stream at once, so it changes nothing in the map.
  const std::pair<const char*, std::function<void(const QString&)>> opens[] = {
      {"RemoveStaleTemporary", [](const QString& p) { AtomicStream::RemoveStaleTemporary(p); }},
      {"an open", [](const QString& p) { OpenAtomic(p); }},
  };
  for (const auto& [how, open] : opens) {
    SCOPED_TRACE(how);
    MapFolder dir;
    dir.Write("real.map", "map");
    ASSERT_TRUE(QFile::link(dir.Path("real.map"), dir.Path("level.map")));
    for (const QString& name : others) dir.Write(name, "user file");
    // Through the link, the temporary file is the real file's.
    dir.Write(".real.map.brackenwolde-saving", "stale");
    // This is the right name for level.map, but level.map is a link to real.map, so the file
    // belongs to no save and must stay.
    dir.Write(kTemporary, "user file, as the link is no file");
    open(dir.Path("level.map"));
    QStringList expected = others;
    expected << kTemporary << "level.map" << "real.map";
    // Sorted to match the listing; .real.map.brackenwolde-saving is missing from it because that
    // file must be gone.
    expected.sort();
    EXPECT_EQ(dir.Entries(), expected);
    for (const QString& name : others) EXPECT_EQ(dir.Read(name), "user file");
  }
  EXPECT_EQ(AtomicStream::TemporaryName("level.map"), kTemporary);
  // Neither the folder nor the file exists, and the call must still return without throwing.
  AtomicStream::RemoveStaleTemporary("/nonexistent/level.map");  // nothing to do
}

// The refusal has to come from opening, before any edits are made, so the child never calls Close.
TEST(AtomicStream, RefusesWhatCannotBeWritten) {
  // Run as an ordinary user: permission bits do not hold back root.
  struct Case {
    const char* name;
    mode_t file;  // 0: no such file
    mode_t folder;
    const char* reason;
  };
  // The second case has a writable file in a folder that takes no new files. It must be refused as
  // well, since the commit needs a second file there, and the text says which of the two stood in
  // the way.
  const Case cases[] = {
      {"read-only file", 0444, 0777, "Permission denied"},
      {"read-only folder", 0666, 0555, "cannot make a file in its folder (Permission denied)"},
      {"missing file", 0, 0777, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapFolder dir;
    const QString folder = dir.Path("");
    const QString path = dir.Path("level.map");
    if (c.file != 0) {
      dir.Write("level.map", "map bytes");
      Chmod(path, c.file);
    }
    // Set after the file is written, because a folder without write permission could refuse that
    // file.
    Chmod(folder, c.folder);
    // A process that has given up root cannot take it back, so only the child does so.
    const std::string text = InChild([&] {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("no setuid");
      return IOErrorText([&] { OpenAtomic(path); });
    });
    // Gives the owner access again before the file is read and the folder listed.
    Chmod(folder, 0700);
    EXPECT_EQ(text, std::string("Cannot open level.map for writing: ") + c.reason);
    if (c.file != 0) {
      EXPECT_EQ(dir.Read("level.map"), "map bytes");
      EXPECT_EQ(dir.Entries(), QStringList{"level.map"});
    } else {
      EXPECT_EQ(dir.Entries(), QStringList{});
    }
  }
  // A FIFO, a folder or a device: BinaryStream.OnlyRegularFilesOpenAndNothingElseBlocks.
}

// A map and a rewrite of it that lengthens it and touches it in several places, so that the
// commit writes it in several pieces.
struct Rewrite {
  static constexpr int64_t kLength = 1024 * 1024;
  std::string original = PixelPattern(kLength, 11);
  std::string added = PixelPattern(kLength, 12);
  // Changes 4 bytes at 16, one byte at 262144, and 1 MiB from 524288 on, so the file ends at
  // 1572864, half as long again. The stretches between these come from the old file.
  void Apply(BinaryStream& s) const {
    s.LittleEndian = true;
    s.SetPosition(16);
    s.WriteInt32(77);
    s.SetPosition(kLength / 2);
    s.Write(added);
    s.SetPosition(kLength / 4);
    s.WriteInt8(1);
  }
};

// First records the stages of a good commit, then fails the commit at chosen stages and expects
// the old bytes, an exact message and no temporary file each time.
TEST(AtomicStream, FailureAtAnyStageLeavesTheFileAsItWas) {
  const Rewrite rewrite;
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    // The stages one commit goes through, and what the folder shows while it is under way.
    std::vector<std::string> stages;
    QStringList whileSyncing;
    {
      MapFolder dir;
      HookScope hook(HookFor(way, [&](const char* stage) {
        // The folder is listed inside the hook, while the new contents are written but not yet
        // committed.
        if (std::string(stage) == "sync") whileSyncing = dir.Entries();
        // Left out so that one expected order serves each way of committing.
        if (std::string(stage) != "unnamed") stages.emplace_back(stage);
      }));
      auto s = OpenAtomic(dir.Write("level.map", rewrite.original));
      rewrite.Apply(*s);
      s->Close();
    }
    // With a named temporary file, the folder shows it during the commit; otherwise the new file
    // has no name yet and only the map is seen.
    EXPECT_EQ(whileSyncing, way.named ? QStringList({kTemporary, "level.map"})
                                      : QStringList{"level.map"});
    const auto writes = std::count(stages.begin(), stages.end(), "write");
    // The number of writes is measured, not fixed. Three or more keep the first, the second and
    // the last write distinct in the faults below.
    ASSERT_GE(writes, 3);
    std::vector<std::string> order{"copy"};
    order.insert(order.end(), static_cast<size_t>(writes), "write");
    for (const char* stage : {"sync", "commit", "folder"}) order.emplace_back(stage);
    ASSERT_EQ(stages, order);

    struct Fault {
      const char* stage;
      int64_t nth;
    };
    // The last write is aimed at with the count just taken. A fault at "folder" is missing, since
    // by then the file has been replaced; the next test covers it.
    const Fault faults[] = {{"write", 1}, {"write", 2}, {"write", writes}, {"sync", 1}, {"commit", 1}};
    for (const Fault& f : faults) {
      SCOPED_TRACE(testing::Message() << f.stage << " " << f.nth);
      MapFolder dir;
      const QString path = dir.Write("level.map", rewrite.original);
      int64_t seen = 0;
      HookScope hook(HookFor(way, [&](const char* stage) {
        // The count goes up only at the wanted stage, so {"write", 2} lets one write through and
        // throws at the second.
        if (std::string(stage) == f.stage && ++seen == f.nth) {
          throw std::runtime_error("No space left on device");
        }
      }));
      auto s = OpenAtomic(path);
      rewrite.Apply(*s);
      EXPECT_EQ(IOErrorText([&] { s->Close(); }),
                "Cannot save level.map: No space left on device. The file was not changed.");
      // A second Close after a failure must neither throw nor try the commit again.
      EXPECT_NO_THROW(s->Close());
      EXPECT_EQ(dir.Read("level.map"), rewrite.original);
      // The stream is still alive here, so the failed Close itself must have removed the temporary
      // file, not the destructor.
      EXPECT_EQ(dir.Entries(), QStringList{"level.map"});
    }
  }
}

// At this stage the new file already has its final name. The error must therefore not claim that
// the file is unchanged, as the other failures do.
TEST(AtomicStream, FailedFolderSyncSaysTheFileWasSaved) {
  MapFolder dir;
  const QString path = dir.Write("level.map", "old contents");
  HookScope hook([](const char* stage) {
    if (std::string(stage) == "folder") throw std::runtime_error("Input/output error");
  });
  auto s = OpenAtomic(path);
  s->Write(std::string("new"));
  EXPECT_EQ(IOErrorText([&] { s->Close(); }),
            "level.map was saved, but its folder could not be synced (Input/output error): the "
            "change may be lost if the system stops now.");
  EXPECT_EQ(dir.Read("level.map"), "new contents");
  EXPECT_EQ(dir.Entries(), QStringList{"level.map"});
}

TEST(AtomicStream, FileSizeLimitLeavesTheFileAsItWas) {
  // A real write failure: the temporary file may not grow past the limit.
  const Rewrite rewrite;
  const int64_t newLength = Rewrite::kLength * 3 / 2;
  for (const Way& way : kWays) {
    // The new file needs 1572864 bytes. The limits stop it at the first byte, early on, at the old
    // length and one byte before the end, so a short last write is caught too.
    for (const int64_t limit : {int64_t{0}, int64_t{100}, Rewrite::kLength, newLength - 1}) {
      SCOPED_TRACE(testing::Message() << way.name << ", limit " << limit);
      MapFolder dir;
      const QString path = dir.Write("level.map", rewrite.original);
      // A child takes the limit, as it would otherwise stay on the test process. Ignoring SIGXFSZ
      // makes a write past the limit fail with an error; by default the signal would end the
      // child.
      const std::string text = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        HookScope hook(HookFor(way));
        auto s = OpenAtomic(path);
        rewrite.Apply(*s);
        const rlim_t cap = static_cast<rlim_t>(limit);
        const rlimit r{cap, cap};
        // Set after the edits are staged, so that only the commit runs into it.
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return std::string("no setrlimit");
        return IOErrorText([&] { s->Close(); });
      });
      EXPECT_EQ(text, "Cannot save level.map: File too large. The file was not changed.");
      EXPECT_EQ(dir.Read("level.map"), rewrite.original);
      EXPECT_EQ(dir.Entries(), QStringList{"level.map"});
    }
  }
}

// Bytes whose every 32-bit word tells where it lies (cheap to make in bulk).
std::string Words(int64_t size, uint32_t salt) {
  // Whole words only: a size that is no multiple of 4 would be cut short. Both callers pass 16
  // MiB.
  std::vector<uint32_t> words(static_cast<size_t>(size / 4));
  // The factor is odd, so multiplying modulo 2^32 gives a different word for each index, and a
  // misplaced block cannot match.
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i) * 2654435761u + salt;
  return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4);
}

// Generation k of a file: k, a fixed part (copied from the old file on each rewrite), and a
// part turned by k steps (staged on each rewrite as one moved buffer).
class Generations {
 public:
  static constexpr int64_t kFixed = 16 * 1024 * 1024;
  static constexpr int64_t kTurned = 16 * 1024 * 1024;
  // The file is 33554436 bytes long: the 4-byte number and two parts of 16 MiB.
  static constexpr int64_t kLength = 4 + kFixed + kTurned;
  static constexpr int64_t kStep = 1234567;
  Generations() : fixed_(Words(kFixed, 21)), turned_(Words(kTurned, 22)) {}

  std::string Make(int32_t k) const {
    std::string out(4, '\0');
    PutInt32(out, 0, k);
    const size_t turn = Turn(k);
    // The turned part starts at byte turn and wraps round: for generation 1, byte 1234567 comes
    // first and byte 1234566 last.
    return out + fixed_ + turned_.substr(turn) + turned_.substr(0, turn);
  }
  // Whether the file holds some generation; gives it in `k`.
  bool Held(const QString& path, int32_t& k) {
    QFile file(path);
    read_.resize(static_cast<size_t>(kLength) + 1);
    // One byte more than needed is asked for, so a file that is too long fails the comparison just
    // as one that is too short does.
    if (!file.open(QIODevice::ReadOnly) || file.read(read_.data(), kLength + 1) != kLength) {
      return false;
    }
    // The number in the file decides which turn is expected. A file with a new number and old
    // contents, or the reverse, thus matches no generation.
    k = GetInt32(read_, 0);
    const size_t turn = Turn(k);
    const size_t head = turned_.size() - turn;
    const size_t at = 4 + fixed_.size();
    return read_.compare(4, fixed_.size(), fixed_) == 0 &&
           read_.compare(at, head, turned_, turn, head) == 0 &&
           read_.compare(at + head, turn, turned_, 0, turn) == 0;
  }
  // One rewrite of the file, to the next generation; gives the time its commit began.
  static std::chrono::steady_clock::time_point Advance(const QString& path) {
    auto s = OpenAtomic(path);
    s->LittleEndian = true;
    const int32_t k = s->ReadInt32();
    s->SetPosition(0);
    s->WriteInt32(k + 1);
    s->SetPosition(4 + kFixed);
    fw::ByteBuffer part = s->Read(static_cast<int32_t>(kTurned));
    // The first kStep bytes are kept aside before the move overwrites them. The two ranges of the
    // move overlap, hence memmove.
    const std::string head = part.substr(0, kStep);
    std::memmove(part.data(), part.data() + kStep, part.size() - kStep);
    std::memcpy(part.data() + part.size() - kStep, head.data(), kStep);
    s->SetPosition(4 + kFixed);
    s->Write(std::move(part));
    // Taken between staging and Close, so the caller can tell the two phases apart.
    const auto commit = std::chrono::steady_clock::now();
    s->Close();
    return commit;
  }

 private:
  // Widened first, as the product passes the 32-bit range from k = 1740 on. Generation 14 gives
  // 17283938, which wraps to a turn of 506722.
  static size_t Turn(int32_t k) { return static_cast<size_t>((int64_t{k} * kStep) % kTurned); }
  std::string fixed_;
  std::string turned_;
  std::string read_;
};

// Kills a child that keeps rewriting the file, at random moments, and expects a complete
// generation after each kill. Generations lets the parent recognise one without knowing how far
// the child came.
TEST(AtomicStream, KilledAtAnyMomentLeavesTheOldFileOrTheNewOne) {
  Generations generations;
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    HookScope hook(HookFor(way));
    MapFolder dir;
    const QString path = dir.Write("level.map", generations.Make(0));
    // About when a rewrite here begins its commit and when it ends, to aim the kills at commits
    // (the second rewrite, as the first one pays for warming up).
    using std::chrono::microseconds;
    Generations::Advance(path);
    const auto start = std::chrono::steady_clock::now();
    const auto commit = Generations::Advance(path);
    const auto end = std::chrono::steady_clock::now();
    const auto staged = std::chrono::duration_cast<microseconds>(commit - start).count();
    const auto whole = std::chrono::duration_cast<microseconds>(end - start).count();
    // A fixed seed repeats the same random sequence, though the delays still scale with the times
    // measured above.
    std::mt19937 random(12345);
    // From half the staging time to a quarter beyond a whole rewrite. With 40 ms of staging and
    // 100 ms in all, that is 20 to 125 ms, so late kills may fall into a following rewrite.
    std::uniform_int_distribution<int64_t> delay(staged / 2, whole + whole / 4);

    // The file started as generation 0 and has been advanced twice.
    int32_t last = 2;
    int renewed = 0;
    int leftovers = 0;
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(testing::Message() << "trial " << trial);
      const pid_t pid = ::fork();
      if (pid == 0) {
        try {
          // Runs until killed; an exception ends the child with an exit code, which the
          // WIFSIGNALED check below reports.
          for (;;) Generations::Advance(path);
        } catch (...) {
        }
        ::_exit(1);
      }
      std::this_thread::sleep_for(microseconds(delay(random)));
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself";

      int32_t k = 0;
      ASSERT_TRUE(generations.Held(path, k)) << "the file is neither old nor new";
      // The child may have finished several rewrites or none, so the number may jump or stay, but
      // it must not fall back.
      ASSERT_GE(k, last);
      renewed += k > last ? 1 : 0;
      last = k;
      // Killed while the new file has its temporary name (all through the commit where the
      // file system has no unnamed files; else between naming it and the rename, when it is
      // complete), it is left under that name; the next open removes it.
      const QStringList entries = dir.Entries();
      if (entries.contains(kTemporary)) {
        ++leftovers;
        int32_t next = 0;
        // Here the file gets its temporary name only once it is complete, so a leftover must be
        // the very next generation. With a named temporary file it may be half written, so its
        // contents are not checked.
        if (!way.named) {
          EXPECT_TRUE(generations.Held(dir.Path(kTemporary), next) && next == k + 1);
        }
        EXPECT_EQ(entries, (QStringList{kTemporary, "level.map"}));
      } else {
        EXPECT_EQ(entries, QStringList{"level.map"});
      }
    }
    // Recorded and not asserted, as timing decides how many kills hit a commit.
    RecordProperty(std::string(way.name) + ": trials that ended with a new file", renewed);
    RecordProperty(std::string(way.name) + ": trials that left the temporary file", leftovers);
    // Opening and dropping the stream clears what the last kill may have left.
    OpenAtomic(path);
    EXPECT_EQ(dir.Entries(), QStringList{"level.map"});
  }
}

}  // namespace
