// What a stream can say about the file it holds open: its stamp, whether its path still names
// it, and an exclusive lock on it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>

#include "framework/AtomicStream.h"
#include "framework/BinaryStream.h"
#include "framework/Errors.h"
#include "support/FileState.h"
#include "support/MapBuilder.h"

using fw::BinaryStream;
using testsupport::MapFolder;

namespace {

std::unique_ptr<BinaryStream> OpenRead(const QString& path) {
  return BinaryStream::Open(path, BinaryStream::Mode::ReadOnly);
}

TEST(FileStamp, TellsEveryChangeOfTheFileApart) {
  MapFolder dir;
  const QString path = dir.Write("level.map", std::string(100, 'a'));
  testsupport::SetModified(path, 1000000000, 1);
  const BinaryStream::FileStamp first = OpenRead(path)->Stamp();

  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(first.device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(first.inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(first.length, 100);
  EXPECT_EQ(first.modifiedSeconds, 1000000000);
  EXPECT_EQ(first.modifiedNanoseconds, 1);
  EXPECT_EQ(OpenRead(path)->Stamp(), first) << "reading changes nothing";

  // Each change alone, the others put back.
  testsupport::SetModified(path, 1000000000, 2);
  EXPECT_NE(OpenRead(path)->Stamp(), first) << "one nanosecond later";
  testsupport::SetModified(path, 1000000000, 1);
  EXPECT_EQ(OpenRead(path)->Stamp(), first);

  testsupport::WriteFile(path, std::string(101, 'a'));
  testsupport::SetModified(path, 1000000000, 1);
  EXPECT_NE(OpenRead(path)->Stamp(), first) << "one byte longer";

  testsupport::ReplaceFile(path, std::string(100, 'a'));
  testsupport::SetModified(path, 1000000000, 1);
  const BinaryStream::FileStamp replaced = OpenRead(path)->Stamp();
  EXPECT_NE(replaced.inode, first.inode) << "the same bytes and time in a new file";
  EXPECT_EQ(replaced.length, first.length);

  // An atomic stream stamps the file it replaces, not its staged contents.
  auto atomic = fw::AtomicStream::Open(path);
  atomic->SetPosition(200);
  atomic->WriteInt8(1);
  EXPECT_EQ(atomic->Stamp(), replaced);
}

TEST(FileStamp, NamedByPathUntilAnotherFileTakesThePlace) {
  MapFolder dir;
  const QString path = dir.Write("level.map", "map");
  auto s = OpenRead(path);
  EXPECT_TRUE(s->NamedByPath());
  testsupport::EditInPlace(path, 0, "MAP");
  EXPECT_TRUE(s->NamedByPath()) << "changed, but the same file";
  testsupport::ReplaceFile(path, "map");
  EXPECT_FALSE(s->NamedByPath());
  EXPECT_TRUE(OpenRead(path)->NamedByPath());

  auto gone = OpenRead(path);
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_FALSE(gone->NamedByPath());

  // Through a symbolic link the path names the file it points to.
  const QString target = dir.Write("real.map", "map");
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                      QFile::encodeName(dir.Path("link.map")).constData()),
            0);
  EXPECT_TRUE(OpenRead(dir.Path("link.map"))->NamedByPath());
}

TEST(FileStamp, ClosedStreamsCannotSay) {
  MapFolder dir;
  auto s = OpenRead(dir.Write("level.map", "map"));
  s->Close();
  EXPECT_THROW(s->Stamp(), fw::IOError);
  EXPECT_FALSE(s->NamedByPath());
  EXPECT_THROW(s->TryLockExclusive(), fw::IOError);
}

// The child's exit codes.
enum : int { kLocked = 20, kNotLocked = 21 };

TEST(FileLock, OneOpenFileAtATimeHoldsTheLock) {
  MapFolder dir;
  const QString path = dir.Write("level.map", "map");

  // Locks belong to open files: a second open in the same process is another holder.
  auto first = OpenRead(path);
  ASSERT_TRUE(first->TryLockExclusive());
  EXPECT_TRUE(first->TryLockExclusive()) << "taking it again through the same file";
  auto second = BinaryStream::Open(path, BinaryStream::Mode::ReadWrite);
  EXPECT_FALSE(second->TryLockExclusive());
  EXPECT_THROW(testsupport::HeldLock{path}, std::runtime_error);
  first->Close();
  EXPECT_TRUE(second->TryLockExclusive()) << "closing lets it go";
  second.reset();

  // The atomic stream's lock is on the file it replaces.
  auto atomic = fw::AtomicStream::Open(path);
  ASSERT_TRUE(atomic->TryLockExclusive());
  EXPECT_FALSE(OpenRead(path)->TryLockExclusive());
  atomic.reset();

  // Held by another process: refused at once, not waited for.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = kNotLocked;
    char c = 0;
    try {
      auto held = OpenRead(path);
      if (held->TryLockExclusive()) code = kLocked;
      if (::write(ready[1], &c, 1) != 1) ::_exit(kNotLocked);
      if (::read(release[0], &c, 1) < 0) ::_exit(kNotLocked);
    } catch (...) {
    }
    ::_exit(code);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_FALSE(OpenRead(path)->TryLockExclusive());
  ASSERT_EQ(::write(release[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kLocked);
  EXPECT_TRUE(OpenRead(path)->TryLockExclusive()) << "the child is gone";
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
