#include "framework/AtomicStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "framework/Errors.h"

namespace fw {

namespace {

constexpr size_t kChunk = 8 * 1024 * 1024;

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

}  // namespace

struct AtomicStream::Staged {
  // One staged write, or what is left of it: `size` bytes of `data` from `from` on. Pieces
  // never overlap; pieces cut from one write share its buffer.
  struct Piece {
    std::shared_ptr<ByteBuffer> data;
    size_t from = 0;
    size_t size = 0;
    int64_t End(int64_t at) const { return at + static_cast<int64_t>(size); }
    char* Bytes() const { return data->data() + from; }
  };
  std::map<int64_t, Piece> pieces;  // by file position
  int64_t originalLength = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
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
};

std::unique_ptr<BinaryStream> AtomicStream::Open(const QString& path) {
  const QString shown = QFileInfo(path).fileName();
  auto refuse = [&](const QString& why) -> std::unique_ptr<BinaryStream> {
    throw IOError(QString("Cannot open %1 for writing: %2").arg(shown, why).toStdString());
  };
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return refuse(Reason(errno));
  auto staged = std::make_unique<Staged>();
  // From here on the stream owns fd and the staged descriptors.
  std::unique_ptr<AtomicStream> stream(new AtomicStream(path, fd, 0, std::move(staged)));
  Staged& s = *stream->staged_;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(Reason(errno));
  if (!S_ISREG(st.st_mode)) return refuse("it is not a regular file");
  stream->SetLength(static_cast<int64_t>(st.st_size));
  s.originalLength = static_cast<int64_t>(st.st_size);
  s.mode = st.st_mode & 0777;
  s.owner = st.st_uid;
  s.group = st.st_gid;

  // Through a symbolic link, the file it points to is replaced.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) return refuse("it is no longer there");
  const QFileInfo real(canonical);
  s.folder = QFile::encodeName(real.absolutePath());
  s.name = QFile::encodeName(real.fileName());
  s.temporary = "." + s.name + ".saving";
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
  ::unlinkat(s.folderFd, s.temporary.constData(), 0);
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

void AtomicStream::ReadOriginal(int64_t position, char* into, size_t count) {
  size_t got = 0;
  if (position < staged_->originalLength) {
    const auto inside = std::min<int64_t>(static_cast<int64_t>(count),
                                          staged_->originalLength - position);
    got = BinaryStream::ReadAt(position, into, static_cast<size_t>(inside));
  }
  std::memset(into + got, 0, count - got);
}

size_t AtomicStream::ReadAt(int64_t position, char* into, size_t count) {
  if (staged_->closed) {
    throw IOError(QString("Cannot read %1: it is closed").arg(FileName()).toStdString());
  }
  count = static_cast<size_t>(std::clamp<int64_t>(Length() - position, 0,
                                                  static_cast<int64_t>(count)));
  size_t done = 0;
  while (done < count) {
    const int64_t at = position + static_cast<int64_t>(done);
    size_t take = count - done;
    auto it = staged_->Holding(at);
    if (it != staged_->pieces.end()) {
      take = std::min(take, static_cast<size_t>(it->second.End(it->first) - at));
      std::memcpy(into + done, it->second.Bytes() + (at - it->first), take);
    } else {
      auto next = staged_->After(at);
      if (next != staged_->pieces.end()) take = std::min(take, static_cast<size_t>(next->first - at));
      ReadOriginal(at, into + done, take);
    }
    done += take;
  }
  return count;
}

void AtomicStream::WriteAt(int64_t position, const char* from, size_t count) {
  auto it = staged_->Holding(position);
  if (it != staged_->pieces.end() &&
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
  const int64_t end = position + static_cast<int64_t>(bytes.size());
  // Cut what the new write covers out of the earlier ones.
  auto it = s.pieces.lower_bound(position);
  if (it != s.pieces.begin()) {
    auto before = std::prev(it);
    Staged::Piece& p = before->second;
    const int64_t pEnd = p.End(before->first);
    if (pEnd > end) {
      s.pieces.emplace(end, Staged::Piece{p.data, p.from + static_cast<size_t>(end - before->first),
                                          static_cast<size_t>(pEnd - end)});
    }
    if (pEnd > position) p.size = static_cast<size_t>(position - before->first);
  }
  while (it != s.pieces.end() && it->first < end) {
    const Staged::Piece& p = it->second;
    const int64_t pEnd = p.End(it->first);
    if (pEnd > end) {
      s.pieces.emplace(end, Staged::Piece{p.data, p.from + static_cast<size_t>(end - it->first),
                                          static_cast<size_t>(pEnd - end)});
    }
    it = s.pieces.erase(it);
  }
  const size_t size = bytes.size();
  s.pieces.emplace(position,
                   Staged::Piece{std::make_shared<ByteBuffer>(std::move(bytes)), 0, size});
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
  // The owner is kept where the system allows it (only root may give a file away); the
  // permission bits always are.
  if (::fchown(s.temporaryFd, s.owner, s.group) != 0) {
    // The new file belongs to this process's user.
  }
  if (::fchmod(s.temporaryFd, s.mode) != 0) Fail(errno);

  std::unique_ptr<char[]> buffer;
  const int64_t length = Length();
  int64_t at = 0;
  while (at < length) {
    size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk), length - at));
    const char* from = nullptr;
    auto it = s.Holding(at);
    if (it != s.pieces.end()) {
      // Staged bytes go straight from their buffer.
      take = std::min(take, static_cast<size_t>(it->second.End(it->first) - at));
      from = it->second.Bytes() + (at - it->first);
    } else {
      auto next = s.After(at);
      if (next != s.pieces.end()) take = std::min(take, static_cast<size_t>(next->first - at));
      if (!buffer) buffer = std::make_unique<char[]>(kChunk);
      ReadOriginal(at, buffer.get(), take);
      from = buffer.get();
    }
    Stage("write");
    size_t put = 0;
    while (put < take) {
      const ssize_t n = ::write(s.temporaryFd, from + put, take - put);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      put += static_cast<size_t>(n);
    }
    at += static_cast<int64_t>(take);
  }
  Stage("sync");
  if (::fdatasync(s.temporaryFd) != 0) Fail(errno);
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
  // The new contents are in place; the folder sync makes the rename itself durable.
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
