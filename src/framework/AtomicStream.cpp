#include "framework/AtomicStream.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/Errors.h"

namespace fw {

namespace {

// The most bytes one write or kernel copy to the temporary file takes, and the size of the
// buffer that copies where the kernel cannot.
constexpr size_t kChunk = 8 * 1024 * 1024;
constexpr int64_t kKernelChunk = 64 * 1024 * 1024;
constexpr size_t kBuffer = 1024 * 1024;

std::function<void(const char*)>& Hook() {
  static std::function<void(const char*)> hook;
  return hook;
}

QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A failure before the rename, with the system's reason; Close says what it means.
[[noreturn]] void Fail(int error) { throw std::runtime_error(Reason(error).toStdString()); }

void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Closing the last descriptor of a replaced file frees its blocks, which takes a while for a
// large one; nothing needs to wait for it.
void CloseInBackground(int fd) {
  if (fd < 0) return;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

// Keeps the first error libattr or libacl reports, with the system's reason.
struct AttributeErrors : error_context {
  std::string first;
  AttributeErrors() : error_context{&Report, nullptr, nullptr} {}
  static void Report(error_context* context, const char* format, ...) {
    const int error = errno;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    auto* self = static_cast<AttributeErrors*>(context);
    if (self->first.empty()) {
      self->first = error != 0 ? std::string(text) + " (" + std::strerror(error) + ")" : text;
    }
  }
};

}  // namespace

struct AtomicStream::Staged {
  // One staged write, or what is left of it: `size` bytes from `from` on, of `data`, or of the
  // original file where `data` is null (a moved range; past the original's end it reads as
  // zero). Pieces never overlap; pieces cut from one write share its buffer, each its own part.
  struct Piece {
    std::shared_ptr<ByteBuffer> data;
    int64_t from = 0;
    size_t size = 0;
    int64_t End(int64_t at) const { return at + static_cast<int64_t>(size); }
    bool Original() const { return data == nullptr; }
    char* Bytes() const { return data->data() + from; }
    // What is left from `by` bytes on.
    Piece From(size_t by) const { return {data, from + static_cast<int64_t>(by), size - by}; }
  };
  std::map<int64_t, Piece> pieces;  // by file position
  int64_t originalLength = 0;
  struct stat original {};
  QByteArray folder;     // native path of the real file's folder
  QByteArray name;       // native name of the real file
  QByteArray temporary;  // native name the new contents have in the folder before the rename
  int folderFd = -1;
  int temporaryFd = -1;  // an unnamed file made at Open, or -1 until Close makes a named one
  bool named = false;    // whether `temporary` exists in the folder
  bool closed = false;

  // The piece that holds `position`, or the end.
  std::map<int64_t, Piece>::iterator Holding(int64_t position) {
    auto it = pieces.upper_bound(position);
    if (it == pieces.begin()) return pieces.end();
    --it;
    return it->second.End(it->first) > position ? it : pieces.end();
  }
  // The first piece that starts after `position`, or the end.
  std::map<int64_t, Piece>::iterator After(int64_t position) { return pieces.upper_bound(position); }
  // Where the bytes at `position` come from, and how many of them in a row (at most `most`).
  Piece At(int64_t position, size_t most) {
    auto it = Holding(position);
    if (it != pieces.end()) {
      const Piece rest = it->second.From(static_cast<size_t>(position - it->first));
      return {rest.data, rest.from, std::min(rest.size, most)};
    }
    auto next = After(position);
    if (next != pieces.end()) most = std::min(most, static_cast<size_t>(next->first - position));
    return {nullptr, position, most};
  }
  // Cuts [position, end) out of the pieces.
  void Cut(int64_t position, int64_t end) {
    auto it = pieces.lower_bound(position);
    if (it != pieces.begin()) {
      auto before = std::prev(it);
      Piece& p = before->second;
      const int64_t pEnd = p.End(before->first);
      if (pEnd > end) pieces.emplace(end, p.From(static_cast<size_t>(end - before->first)));
      if (pEnd > position) p.size = static_cast<size_t>(position - before->first);
    }
    while (it != pieces.end() && it->first < end) {
      const int64_t pEnd = it->second.End(it->first);
      if (pEnd > end) pieces.emplace(end, it->second.From(static_cast<size_t>(end - it->first)));
      it = pieces.erase(it);
    }
  }
};

namespace {

// Removes the stale temporary file `name` (in dirFd) of the file open as fileFd, only while no
// one else holds the file's lock: a rewrite under way holds it and owns the file of that name.
// The lock stays with fileFd.
void RemoveStaleUnderLock(int fileFd, int dirFd, const char* name) {
  if (::flock(fileFd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dirFd, name, 0);
}

}  // namespace

QString AtomicStream::TemporaryName(const QString& name) {
  return "." + name + ".brackenwolde-saving";
}

void AtomicStream::RemoveStaleTemporary(const QString& path) {
  // Through a symbolic link, the file it points to is the one replaced.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) return;
  const QFileInfo real(canonical);
  const QString stale = real.absolutePath() + "/" + TemporaryName(real.fileName());
  const int fd = ::open(QFile::encodeName(canonical).constData(),
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  RemoveStaleUnderLock(fd, AT_FDCWD, QFile::encodeName(stale).constData());
  ::close(fd);
}

std::unique_ptr<BinaryStream> AtomicStream::Open(const QString& path) {
  const QString shown = QFileInfo(path).fileName();
  auto refuse = [&](const QString& why) -> std::unique_ptr<BinaryStream> {
    throw IOError(QString("Cannot open %1 for writing: %2").arg(shown, why).toStdString());
  };
  auto staged = std::make_unique<Staged>();
  const int fd = OpenRegular(path, Mode::ReadWrite, staged->original);
  // From here on the stream owns fd and the staged descriptors.
  const auto length = static_cast<int64_t>(staged->original.st_size);
  std::unique_ptr<AtomicStream> stream(new AtomicStream(path, fd, length, std::move(staged)));
  Staged& s = *stream->staged_;
  s.originalLength = length;

  // Through a symbolic link, the file it points to is replaced.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) return refuse("it is no longer there");
  const QFileInfo real(canonical);
  s.folder = QFile::encodeName(real.absolutePath());
  s.name = QFile::encodeName(real.fileName());
  s.temporary = QFile::encodeName(TemporaryName(real.fileName()));
  s.folderFd = ::open(s.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.folderFd < 0) return refuse("cannot open its folder (" + Reason(errno) + ")");

  // An unnamed file is named later through /proc.
  bool unnamed = ::access("/proc/self/fd", X_OK) == 0;
  try {
    stream->Stage("unnamed");
  } catch (const std::exception&) {
    unnamed = false;  // as on a file system without unnamed files
  }
  if (unnamed) {
    s.temporaryFd = ::openat(s.folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (s.temporaryFd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return refuse("cannot make a file in its folder (" + Reason(errno) + ")");
    }
  }
  if (s.temporaryFd < 0 && ::faccessat(s.folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return refuse("cannot make a file in its folder (" + Reason(errno) + ")");
  }
  // Left by a commit killed before its rename: a named temporary file, or an unnamed one
  // killed between getting its name and the rename.
  RemoveStaleUnderLock(stream->Descriptor(), s.folderFd, s.temporary.constData());
  return stream;
}

AtomicStream::AtomicStream(QString path, int fd, int64_t length, std::unique_ptr<Staged> staged)
    : BinaryStream(std::move(path), Mode::ReadWrite, fd, length), staged_(std::move(staged)) {}

AtomicStream::~AtomicStream() { Discard(); }

void AtomicStream::SetFaultHook(std::function<void(const char*)> hook) { Hook() = std::move(hook); }

void AtomicStream::Stage(const char* stage) const {
  if (Hook()) Hook()(stage);
}

void AtomicStream::Discard() {
  Staged& s = *staged_;
  CloseQuietly(s.temporaryFd);
  if (s.named) ::unlinkat(s.folderFd, s.temporary.constData(), 0);
  s.named = false;
  CloseQuietly(s.folderFd);
  s.pieces.clear();
  s.closed = true;
  ReleaseDescriptor();
}

size_t AtomicStream::ReadAt(int64_t position, char* into, size_t count) {
  if (staged_->closed) {
    throw IOError(QString("Cannot read %1: it is closed").arg(FileName()).toStdString());
  }
  count = static_cast<size_t>(std::clamp<int64_t>(Length() - position, 0,
                                                  static_cast<int64_t>(count)));
  size_t done = 0;
  while (done < count) {
    const Staged::Piece p = staged_->At(position + static_cast<int64_t>(done), count - done);
    if (p.Original()) {
      ReadOriginal(p.from, into + done, p.size);
    } else {
      std::memcpy(into + done, p.Bytes(), p.size);
    }
    done += p.size;
  }
  return count;
}

void AtomicStream::WriteAt(int64_t position, const char* from, size_t count) {
  auto it = staged_->Holding(position);
  if (it != staged_->pieces.end() && !it->second.Original() &&
      position + static_cast<int64_t>(count) <= it->second.End(it->first)) {
    // Inside one earlier write (the small rewrites after a moved tail): in place.
    std::memcpy(it->second.Bytes() + (position - it->first), from, count);
    return;
  }
  Place(position, ByteBuffer(from, count));
}

void AtomicStream::WriteOwnedAt(int64_t position, ByteBuffer&& bytes) {
  Place(position, std::move(bytes));
}

void AtomicStream::Place(int64_t position, ByteBuffer&& bytes) {
  Staged& s = *staged_;
  if (s.closed) {
    throw IOError(QString("Cannot write to %1: it is closed").arg(FileName()).toStdString());
  }
  const size_t size = bytes.size();
  s.Cut(position, position + static_cast<int64_t>(size));
  s.pieces.emplace(position,
                   Staged::Piece{std::make_shared<ByteBuffer>(std::move(bytes)), 0, size});
}

void AtomicStream::CopyAt(int64_t to, int64_t from, int64_t count) {
  Staged& s = *staged_;
  if (s.closed) {
    throw IOError(QString("Cannot write to %1: it is closed").arg(FileName()).toStdString());
  }
  // What the range holds now: ranges of the original stay references to it, staged bytes are
  // copied (so that no two pieces share bytes, and a write into one leaves the other).
  std::vector<std::pair<int64_t, Staged::Piece>> moved;
  for (int64_t done = 0; done < count;) {
    Staged::Piece p = s.At(from + done, static_cast<size_t>(count - done));
    if (!p.Original()) {
      p = {std::make_shared<ByteBuffer>(p.Bytes(), p.size), 0, p.size};
    } else if (!moved.empty() && moved.back().second.Original() &&
               moved.back().second.from + static_cast<int64_t>(moved.back().second.size) == p.from) {
      moved.back().second.size += p.size;
      done += static_cast<int64_t>(p.size);
      continue;
    }
    moved.emplace_back(to + done, p);
    done += static_cast<int64_t>(p.size);
  }
  s.Cut(to, to + count);
  for (auto& [at, piece] : moved) s.pieces.emplace(at, std::move(piece));
}

void AtomicStream::ReadOriginal(int64_t position, char* into, size_t count) {
  size_t got = 0;
  if (position < staged_->originalLength) {
    const auto inside = std::min<int64_t>(static_cast<int64_t>(count),
                                          staged_->originalLength - position);
    got = BinaryStream::ReadAt(position, into, static_cast<size_t>(inside));
  }
  std::memset(into + got, 0, count - got);
}

void AtomicStream::CopyOriginal(int64_t from, int64_t to, int64_t count, bool& kernel) {
  const int in = Descriptor();
  const int out = staged_->temporaryFd;
  const int64_t inside = std::clamp<int64_t>(staged_->originalLength - from, 0, count);
  int64_t done = 0;
  while (done < inside && kernel) {
    Stage("write");
    auto fromAt = static_cast<off_t>(from + done);
    auto toAt = static_cast<off_t>(to + done);
    const ssize_t n = ::copy_file_range(in, &fromAt, out, &toAt,
                                        static_cast<size_t>(std::min(inside - done, kKernelChunk)), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Where the kernel cannot copy between these files, the buffer does.
      if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP ||
          errno == EINVAL || errno == EBADF) {
        kernel = false;
        break;
      }
      Fail(errno);
    }
    if (n == 0) break;  // the file is shorter than it was: the rest reads as zero
    done += n;
  }
  // Through a bounded buffer that the reads fill; past the end of the original, zeros.
  const int64_t left = count - done;
  if (left == 0) return;
  const auto buffer = std::make_unique_for_overwrite<char[]>(
      static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kBuffer))));
  while (done < count) {
    const auto take = static_cast<size_t>(std::min<int64_t>(count - done, kBuffer));
    ReadOriginal(from + done, buffer.get(), take);
    Stage("write");
    for (size_t put = 0; put < take;) {
      const ssize_t n = ::pwrite(out, buffer.get() + put, take - put,
                                 static_cast<off_t>(to + done) + static_cast<off_t>(put));
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      put += static_cast<size_t>(n);
    }
    done += static_cast<int64_t>(take);
  }
}

void AtomicStream::WriteTemporary() {
  Staged& s = *staged_;
  if (s.temporaryFd < 0) {
    ::unlinkat(s.folderFd, s.temporary.constData(), 0);
    s.temporaryFd = ::openat(s.folderFd, s.temporary.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (s.temporaryFd < 0) Fail(errno);
    s.named = true;
  }
  bool kernel = true;
  try {
    Stage("copy");
  } catch (const std::exception&) {
    kernel = false;  // as where the kernel cannot copy between files
  }
  const int64_t length = Length();
  int64_t at = 0;
  while (at < length) {
    const Staged::Piece p = s.At(at, static_cast<size_t>(length - at));
    if (p.Original()) {
      CopyOriginal(p.from, at, static_cast<int64_t>(p.size), kernel);
      at += static_cast<int64_t>(p.size);
      continue;
    }
    // Staged bytes go straight from their buffer.
    const size_t take = std::min(p.size, kChunk);
    Stage("write");
    for (size_t put = 0; put < take;) {
      const ssize_t n = ::pwrite(s.temporaryFd, p.Bytes() + put, take - put,
                                 static_cast<off_t>(at) + static_cast<off_t>(put));
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      put += static_cast<size_t>(n);
    }
    at += static_cast<int64_t>(take);
  }
  // After the writes, which would clear the set-user-ID and set-group-ID bits.
  KeepMetadata();
  Stage("sync");
  // fsync, not fdatasync: the owner, mode and attributes must be as durable as the bytes.
  if (::fsync(s.temporaryFd) != 0) Fail(errno);
}

void AtomicStream::KeepMetadata() {
  Staged& s = *staged_;
  const struct stat& st = s.original;
  // The owner only where the process may give the file away (root); the group wherever it
  // may set it (a member of that group).
  if (::fchown(s.temporaryFd, st.st_uid, st.st_gid) != 0) {
    if (::fchown(s.temporaryFd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // The new file has this process's user and group.
    }
  }
  if (::fchmod(s.temporaryFd, st.st_mode & 07777) != 0) Fail(errno);
  // As cp --preserve=all: the ACL (with the permission bits), then every other extended
  // attribute.
  const QByteArray shown = QFile::encodeName(FileName());
  AttributeErrors errors;
  if (::perm_copy_fd(shown.constData(), Descriptor(), shown.constData(), s.temporaryFd,
                     &errors) != 0 ||
      ::attr_copy_fd(shown.constData(), Descriptor(), shown.constData(), s.temporaryFd,
                     attr_copy_check_permissions, &errors) != 0) {
    throw std::runtime_error("cannot keep its permissions and attributes: " +
                             (errors.first.empty() ? std::string("unknown error") : errors.first));
  }
}

void AtomicStream::Commit() {
  Staged& s = *staged_;
  Stage("commit");
  if (!s.named) {
    // Give the unnamed file its temporary name; the rename below cannot take an unnamed file.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(s.temporaryFd);
    if (::linkat(AT_FDCWD, self.constData(), s.folderFd, s.temporary.constData(),
                 AT_SYMLINK_FOLLOW) != 0) {
      Fail(errno);
    }
    s.named = true;
  }
  if (::renameat(s.folderFd, s.temporary.constData(), s.folderFd, s.name.constData()) != 0) {
    Fail(errno);
  }
  s.named = false;
}

void AtomicStream::Close() {
  Staged& s = *staged_;
  if (s.closed) return;
  try {
    WriteTemporary();
    Commit();
  } catch (const std::exception& e) {
    Discard();
    throw IOError(QString("Cannot save %1: %2. The file was not changed.")
                      .arg(FileName(), QString::fromStdString(e.what()))
                      .toStdString());
  }
  // The new contents are in place; the folder sync makes the rename itself durable. The old
  // file is released without waiting.
  CloseInBackground(TakeDescriptor());
  QString folderError;
  try {
    Stage("folder");
    if (::fsync(s.folderFd) != 0) folderError = Reason(errno);
  } catch (const std::exception& e) {
    folderError = QString::fromStdString(e.what());
  }
  Discard();
  if (!folderError.isEmpty()) {
    throw IOError(QString("%1 was saved, but its folder could not be synced (%2): the change "
                          "may be lost if the system stops now.")
                      .arg(FileName(), folderError)
                      .toStdString());
  }
}

}  // namespace fw
