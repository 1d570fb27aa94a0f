/*
 * Gives positioned reads and writes over one regular file, holding its descriptor, a current
 * position and a length that is taken at open and afterwards grown only by writes. Small reads
 * pass through a few cached blocks, while large ones go straight to ReadAt. Writes and copies
 * check the position, drop the cached blocks they overlap, and then hand the bytes to ReadAt,
 * WriteAt, WriteOwnedAt or CopyAt, which AtomicStream overrides to stage changes instead. Close
 * syncs what was written and reports failure; destruction merely releases the descriptor.
 */
#include "framework/BinaryStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <limits>

#include "framework/Errors.h"

namespace fw {

namespace {

std::string Text(const QString& s) { return s.toStdString(); }

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

constexpr int64_t kHugeRead = 16 * 1024 * 1024;

// Only whole 2 MiB pages inside the buffer are advised: the start rounds up and the end down. For
// 16 MiB at address 3 MiB, that is 4 MiB to 18 MiB. The result of madvise is ignored because the
// advice is only a hint and the buffer works without it.
void AdviseHugePages(char* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = 2 * 1024 * 1024;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace

// Fills st and returns a descriptor the caller must close. Every failure after the open closes it
// first, saving errno beforehand where the message needs it, since close may change it.
int BinaryStream::OpenRegular(const QString& path, Mode mode, struct stat& st) {
  const QByteArray native = QFile::encodeName(path);
  const QString name = QFileInfo(path).fileName();
  const auto notRegular = [&] {
    return IOError(Text(QString("Cannot open %1: it is not a regular file").arg(name)));
  };
  // Non-blocking, so that a FIFO with no writer does not hold up the open.
  const int flags = (mode == Mode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = ::open(native.constData(), flags);
  if (fd < 0) {
    const int error = errno;
    // Opening a directory for writing fails here with EISDIR; opened for reading it succeeds and
    // is turned away by the S_ISREG test below.
    if (error == EISDIR) throw notRegular();
    throw IOError(Text(QString("Cannot open %1 for %2: %3")
                           .arg(name, mode == Mode::ReadWrite ? "writing" : "reading",
                                SystemReason(error))));
  }
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw IOError(Text(QString("Cannot open %1: %2").arg(name, SystemReason(error))));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw notRegular();
  }
  // O_NONBLOCK was wanted only for the open itself, so it is cleared before the descriptor is
  // handed out.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    throw IOError(Text(QString("Cannot open %1: %2").arg(name, SystemReason(error))));
  }
  return fd;
}

std::unique_ptr<BinaryStream> BinaryStream::Open(const QString& path, Mode mode) {
  struct stat st {};
  const int fd = OpenRegular(path, mode, st);
  return std::unique_ptr<BinaryStream>(
      new BinaryStream(path, mode, fd, static_cast<int64_t>(st.st_size)));
}

BinaryStream::BinaryStream(QString path, Mode mode, int fd, int64_t length)
    : path_(std::move(path)), mode_(mode), fd_(fd), length_(length) {}

BinaryStream::~BinaryStream() { ReleaseDescriptor(); }

void BinaryStream::ReleaseDescriptor() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Ownership passes to the caller, who must close the descriptor. From here on the stream counts as
// closed, and its destructor leaves the descriptor alone.
int BinaryStream::TakeDescriptor() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

QString BinaryStream::FileName() const { return QFileInfo(path_).fileName(); }

// An offset of -16 is reported as 4294967280; anything below -2147483648 is shown unchanged.
QString BinaryStream::OutsideMessage(int64_t position) const {
  // A negative 32-bit offset is shown as the unsigned value it was stored as.
  const int64_t shown = (position < 0 && position >= std::numeric_limits<int32_t>::min())
                            ? static_cast<int64_t>(static_cast<uint32_t>(position))
                            : position;
  return QString("%1 is damaged: a read at offset %2 lies outside the file (%3 bytes)")
      .arg(FileName())
      .arg(shown)
      .arg(length_);
}

void BinaryStream::ThrowOutside(int64_t position) const {
  throw DamagedFileError(Text(OutsideMessage(position)));
}

// Reads errno before anything else, so callers must not make another call that could change it
// between the failure and this one.
void BinaryStream::ThrowSystem(const char* what) const {
  const int error = errno;
  throw IOError(Text(QString("Cannot %1 %2: %3").arg(what, FileName(), SystemReason(error))));
}

// Returns the cached block starting at base, loading it over the least recently used one on a
// miss. base must be a multiple of kBlockSize below length_. The reference holds that data only
// until a later call reuses the block.
BinaryStream::Block& BinaryStream::BlockFor(int64_t base) {
  Block* victim = &blocks_[0];
  for (Block& block : blocks_) {
    if (block.base == base) {
      block.used = ++clock_;
      return block;
    }
    if (block.used < victim->used) victim = &block;
  }
  if (!victim->data) victim->data = std::make_unique<char[]>(kBlockSize);
  const int64_t want = std::min(kBlockSize, length_ - base);
  // The block gives up its old base before its buffer is overwritten, so a failed read cannot
  // leave it matching an offset whose bytes are gone.
  victim->base = -1;
  victim->size = 0;  // stays empty if the read below throws
  victim->size = static_cast<int64_t>(ReadAt(base, victim->data.get(), static_cast<size_t>(want)));
  victim->base = base;
  victim->used = ++clock_;
  return *victim;
}

// Copies block by block and returns fewer bytes than asked when the data ends early. With block
// size B, position 2B + 10 uses the block at 2B from its byte 10. position must not be negative.
size_t BinaryStream::CopyOut(int64_t position, char* into, size_t count) {
  size_t done = 0;
  while (done < count && position < length_) {
    const int64_t base = position - position % kBlockSize;
    Block& block = BlockFor(base);
    current_ = &block;
    const int64_t inBlock = position - base;
    if (inBlock >= block.size) break;  // the file is shorter than it was
    const size_t take =
        std::min(count - done, static_cast<size_t>(block.size - inBlock));
    std::memcpy(into + done, block.data.get() + inBlock, take);
    done += take;
    position += static_cast<int64_t>(take);
  }
  return done;
}

void BinaryStream::ReadSlow(char* into, size_t count) {
  // Subtracting from length_ avoids overflow in pos_ + count. With a length of 100 and a count of
  // 4, position 96 passes and 97 throws.
  if (pos_ < 0 || pos_ > length_ - static_cast<int64_t>(count)) ThrowOutside(pos_);
  // The range check trusts length_, so a file cut short since it was opened shows up only here, as
  // a short copy.
  if (CopyOut(pos_, into, count) != count) ThrowOutside(pos_);
}

// Unlike ReadSlow, this shortens a read that crosses the end: at position 90 of 100, asking for 20
// yields 10 bytes. A negative position throws even when count is zero.
ByteBuffer BinaryStream::Read(int32_t count) {
  if (pos_ < 0) ThrowOutside(pos_);
  if (count <= 0 || pos_ >= length_) return {};
  const int64_t available = std::min<int64_t>(count, length_ - pos_);
  ByteBuffer out;
  if (available >= kHugeRead) {
    // A buffer this large is mapped fresh; backing it with huge pages before its first touch
    // saves most of the page faults.
    out.reserve(static_cast<size_t>(available));
    AdviseHugePages(out.data(), static_cast<size_t>(available));
  }
  out.resize(static_cast<size_t>(available));
  if (available > 4 * kBlockSize) {
    // Large reads go straight to the file, past the cache.
    const size_t got = ReadAt(pos_, out.data(), out.size());
    out.resize(got);
  } else {
    out.resize(CopyOut(pos_, out.data(), out.size()));
  }
  pos_ += static_cast<int64_t>(out.size());
  return out;
}

// Loops because pread may deliver less than asked or be interrupted by a signal. A result below
// count means the end of the file was reached.
size_t BinaryStream::ReadAt(int64_t position, char* into, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd_, into + done, count - done, static_cast<off_t>(position) +
                                                                     static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowSystem("read");
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void BinaryStream::WriteAt(int64_t position, const char* from, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(fd_, from + done, count - done, static_cast<off_t>(position) +
                                                                     static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowSystem("write to");
    }
    done += static_cast<size_t>(put);
  }
  dirty_ = true;
}

// Compares against the full kBlockSize span, not block.size, so a partly filled last block is
// dropped too when a write lands behind its bytes. A zero used makes the block an early choice for
// reuse.
void BinaryStream::Invalidate(int64_t position, int64_t count) {
  for (Block& block : blocks_) {
    if (block.base >= 0 && position < block.base + kBlockSize && block.base < position + count) {
      block.base = -1;
      block.used = 0;
    }
  }
  current_ = nullptr;
}

// Here the buffer is merely read; an override may take it over, so callers must not rely on its
// contents afterwards.
void BinaryStream::WriteOwnedAt(int64_t position, ByteBuffer&& bytes) {
  WriteAt(position, bytes.data(), bytes.size());
}

void BinaryStream::CheckWritable(int64_t position) const {
  if (mode_ != Mode::ReadWrite) {
    throw IOError(Text(QString("Cannot write to %1: it is open for reading only").arg(FileName())));
  }
  if (position < 0) {
    throw IOError(Text(QString("Cannot write to %1 at a negative offset (%2)")
                           .arg(FileName())
                           .arg(position)));
  }
}

// count is passed separately because owned may be empty after the move. Position and length
// advance only once the write has succeeded, and the cache is dropped beforehand so that a write
// failing halfway leaves no stale blocks.
void BinaryStream::WriteBytes(const char* from, size_t count, ByteBuffer* owned) {
  CheckWritable(pos_);
  if (count == 0) return;
  Invalidate(pos_, static_cast<int64_t>(count));
  if (owned != nullptr) {
    WriteOwnedAt(pos_, std::move(*owned));
  } else {
    WriteAt(pos_, from, count);
  }
  pos_ += static_cast<int64_t>(count);
  if (pos_ > length_) length_ = pos_;
}

void BinaryStream::CopyWithin(int64_t from, int64_t count) {
  CheckWritable(pos_);
  if (from < 0) ThrowOutside(from);
  // Limits the copy to bytes that exist: with a length of 100, from 90 and count 20 copies 10,
  // while from 120 or a negative count copies nothing.
  count = std::clamp<int64_t>(length_ - from, 0, std::max<int64_t>(count, 0));
  if (count == 0) return;
  Invalidate(pos_, count);
  CopyAt(pos_, from, count);
  pos_ += count;
  if (pos_ > length_) length_ = pos_;
}

void BinaryStream::CopyAt(int64_t to, int64_t from, int64_t count) {
  // In pieces of a bounded size, from the end first when the bytes move on.
  constexpr int64_t kPiece = 1024 * 1024;
  const auto piece = std::make_unique_for_overwrite<char[]>(
      static_cast<size_t>(std::min(count, kPiece)));
  for (int64_t done = 0; done < count;) {
    const int64_t take = std::min(count - done, kPiece);
    // Going backwards keeps an overlapping copy from overwriting source bytes not yet read. Moving
    // 2.5 MiB towards the end takes pieces at 1.5 MiB, 0.5 MiB and finally the remaining half at
    // 0.
    const int64_t at = to > from ? count - done - take : done;
    if (ReadAt(from + at, piece.get(), static_cast<size_t>(take)) != static_cast<size_t>(take)) {
      ThrowOutside(from + at);
    }
    WriteAt(to + at, piece.get(), static_cast<size_t>(take));
    done += take;
  }
}

void BinaryStream::Write(const ByteBuffer& bytes) { WriteBytes(bytes.data(), bytes.size()); }

void BinaryStream::Write(ByteBuffer&& bytes) { WriteBytes(bytes.data(), bytes.size(), &bytes); }

void BinaryStream::WriteInt8(int8_t value) {
  const char byte = static_cast<char>(value);
  WriteBytes(&byte, 1);
}

// Shifts an unsigned copy so that negative values split into bytes predictably. 0x01020304 is
// written as 04 03 02 01 when LittleEndian is set, otherwise as 01 02 03 04.
void BinaryStream::WriteInt32(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  char bytes[4];
  for (int i = 0; i < 4; ++i) {
    const int shift = LittleEndian ? i : 3 - i;
    bytes[i] = static_cast<char>((v >> (8 * shift)) & 0xFFu);
  }
  WriteBytes(bytes, 4);
}

// A second call returns at once. When the sync fails, the descriptor is released before throwing,
// so the stream is closed either way.
void BinaryStream::Close() {
  if (fd_ < 0) return;
  if (dirty_ && ::fsync(fd_) != 0) {
    const int error = errno;
    ReleaseDescriptor();
    // Releasing the descriptor may have changed errno, and ThrowSystem builds its message from it.
    errno = error;
    ThrowSystem("save");
  }
  ReleaseDescriptor();
}

namespace {
BinaryStream::FileStamp StampFrom(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec)};
}
}  // namespace

// Follows symbolic links, and returns nothing for any failure, not just a missing file.
std::optional<BinaryStream::FileStamp> BinaryStream::StampOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return StampFrom(st);
}

// Examines the open descriptor, so it describes the file held even if the path has since been
// renamed or removed.
BinaryStream::FileStamp BinaryStream::Stamp() const {
  struct stat st {};
  if (fd_ < 0) {
    throw IOError(Text(QString("Cannot examine %1: it is closed").arg(FileName())));
  }
  if (::fstat(fd_, &st) != 0) ThrowSystem("examine");
  return StampFrom(st);
}

// Compares the file held with whatever the path leads to now, which differ once another file is
// renamed over it. Also false when the stream is closed or either side cannot be examined.
bool BinaryStream::NamedByPath() const {
  struct stat held {};
  if (fd_ < 0 || ::fstat(fd_, &held) != 0) return false;
  const std::optional<FileStamp> named = StampOf(path_);
  return named && named->SameFile(StampFrom(held));
}

// Never waits: false means another open of the file holds a conflicting lock. A flock lock belongs
// to the open file, not the process, so a second stream in the same process conflicts too.
bool BinaryStream::TryLockExclusive() {
  if (fd_ < 0) throw IOError(Text(QString("Cannot lock %1: it is closed").arg(FileName())));
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    ThrowSystem("lock");
  }
  return true;
}

}  // namespace fw
