#pragma once
// Changing a file as another program would, behind the back of the code under test: in place,
// replaced by a new file, with a chosen modification time, or locked through a descriptor of
// its own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "framework/BinaryStream.h"
#include "support/MapBuilder.h"

namespace testsupport {

// The stamp a read of the file would take now.
inline fw::BinaryStream::FileStamp StampOf(const QString& path) {
  return fw::BinaryStream::StampOf(path).value();
}

// Sets the file's modification time (and access time) to exactly this moment.
inline void SetModified(const QString& path, int64_t seconds, int64_t nanoseconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)},
                             {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path.toStdString());
  }
}

// Overwrites the file's bytes in place: the same file, new contents.
inline void EditInPlace(const QString& path, int64_t at, const std::string& bytes) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
                                 static_cast<ssize_t>(bytes.size());
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot edit " + path.toStdString());
}

// Puts a new file with these bytes in the file's place, as a tool that saves through a
// temporary file does; the old one is still there while the new one is written, so the new
// one has an inode of its own.
inline void ReplaceFile(const QString& path, const std::string& bytes) {
  const QString temporary = QFileInfo(path).absolutePath() + "/replacement.tmp";
  WriteFile(temporary, bytes);
  if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
    throw std::runtime_error("cannot replace " + path.toStdString());
  }
}

// An exclusive flock on the file through a descriptor of its own, as another program holds it.
class HeldLock {
 public:
  explicit HeldLock(const QString& path)
      : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot lock " + path.toStdString());
    }
  }
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

}  // namespace testsupport
