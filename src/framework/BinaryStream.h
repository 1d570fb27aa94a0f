#pragma once
// A binary stream on one file: selectable byte order, 64-bit position and length, numeric
// reads and writes, raw reads and writes of byte buffers.
//
// Reads are served from a small cache of file blocks, so reading a file byte by byte (with a
// peek and a step back) costs no system call per byte. A numeric read that does not lie wholly
// inside the file throws DamagedFileError naming the file and the offset; a raw read returns
// fewer bytes at the end of the file.
#include <sys/stat.h>

#include <QString>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "framework/ByteBuffer.h"

namespace fw {

class BinaryStream {
 public:
  enum class Mode { ReadOnly, ReadWrite };

  // Opens an existing regular file. Throws IOError with the system's reason when it cannot, and
  // "Cannot open NAME: it is not a regular file" for anything else (a FIFO or a device is
  // refused at once, never waited on).
  static std::unique_ptr<BinaryStream> Open(const QString& path, Mode mode);

  virtual ~BinaryStream();
  BinaryStream(const BinaryStream&) = delete;
  BinaryStream& operator=(const BinaryStream&) = delete;

  bool LittleEndian = false;

  int64_t Position() const { return pos_; }
  void SetPosition(int64_t position) { pos_ = position; }
  int64_t Length() const { return length_; }

  int8_t ReadInt8() { return static_cast<int8_t>(ReadNumber<uint8_t>()); }
  int16_t ReadInt16() { return static_cast<int16_t>(ReadNumber<uint16_t>()); }
  int32_t ReadInt32() { return static_cast<int32_t>(ReadNumber<uint32_t>()); }
  uint32_t ReadUInt32() { return ReadNumber<uint32_t>(); }

  // Raw read of one byte; throws like a numeric read when there is none.
  char ReadByte() { return static_cast<char>(ReadNumber<uint8_t>()); }
  // Raw read of up to count bytes from the position on (fewer at the end of the file, none for
  // a count of 0 or less). Throws DamagedFileError for a negative position.
  ByteBuffer Read(int32_t count);

  void Write(const ByteBuffer& bytes);
  // The same; a stream that stages its writes may keep the buffer itself instead of a copy.
  void Write(ByteBuffer&& bytes);
  void WriteInt8(int8_t value);
  void WriteInt32(int32_t value);
  // Writes at the position the bytes the stream holds at [from, from + count) (fewer at the end
  // of the file), as a raw read of them and a raw write would; the ranges may overlap. A stream
  // that stages its writes keeps only where the bytes come from.
  void CopyWithin(int64_t from, int64_t count);

  // What tells one state of a file from another: its identity (device and inode), its length
  // and its modification time to the nanosecond.
  struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t length = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
    bool SameFile(const FileStamp& other) const {
      return device == other.device && inode == other.inode;
    }
  };
  // The stamp of the file the path names now, or nothing when there is none.
  static std::optional<FileStamp> StampOf(const QString& path);
  // The open file's stamp, from its descriptor. Throws IOError when the system cannot say.
  FileStamp Stamp() const;
  // Whether the stream's path still names the open file, and not another put in its place.
  bool NamedByPath() const;
  // Takes an exclusive advisory lock (flock) on the open file without waiting; it holds until
  // the file is closed. False when another open file holds a lock on it. Throws IOError when
  // the file cannot be locked at all.
  bool TryLockExclusive();

  // Flushes written data to disk and releases the file. Safe to call twice.
  virtual void Close();

  const QString& Path() const { return path_; }
  QString FileName() const;
  bool Writable() const { return mode_ == Mode::ReadWrite; }

  // The text of the error for a read of `width` bytes at `position`.
  QString OutsideMessage(int64_t position) const;

 protected:
  BinaryStream(QString path, Mode mode, int fd, int64_t length);

  // The backing store. Subclasses may stage writes elsewhere.
  virtual size_t ReadAt(int64_t position, char* into, size_t count);
  virtual void WriteAt(int64_t position, const char* from, size_t count);
  virtual void WriteOwnedAt(int64_t position, ByteBuffer&& bytes);
  // Moves count bytes (all inside the file) from `from` to `to`.
  virtual void CopyAt(int64_t to, int64_t from, int64_t count);
  // Opens an existing regular file without blocking and fills `st`; throws IOError as Open.
  static int OpenRegular(const QString& path, Mode mode, struct stat& st);
  void SetLength(int64_t length) { length_ = length; }
  int Descriptor() const { return fd_; }
  void ReleaseDescriptor();
  // The descriptor, which the caller now owns; the stream has none after this.
  int TakeDescriptor();
  [[noreturn]] void ThrowOutside(int64_t position) const;
  [[noreturn]] void ThrowSystem(const char* what) const;

 private:
  static constexpr int64_t kBlockSize = 64 * 1024;
  static constexpr size_t kBlocks = 8;
  struct Block {
    int64_t base = -1;
    int64_t size = 0;
    uint64_t used = 0;
    std::unique_ptr<char[]> data;
  };

  template <typename T>
  T ReadNumber() {
    unsigned char bytes[sizeof(T)];
    if (current_ != nullptr && pos_ >= current_->base &&
        pos_ - current_->base <= current_->size - static_cast<int64_t>(sizeof(T))) {
      std::memcpy(bytes, current_->data.get() + (pos_ - current_->base), sizeof(T));
    } else {
      ReadSlow(reinterpret_cast<char*>(bytes), sizeof(T));
    }
    pos_ += static_cast<int64_t>(sizeof(T));
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      const size_t shift = LittleEndian ? i : sizeof(T) - 1 - i;
      value = static_cast<T>(value | (static_cast<T>(bytes[i]) << (8 * shift)));
    }
    return value;
  }
  void ReadSlow(char* into, size_t count);
  size_t CopyOut(int64_t position, char* into, size_t count);
  Block& BlockFor(int64_t base);
  void Invalidate(int64_t position, int64_t count);
  void WriteBytes(const char* from, size_t count, ByteBuffer* owned = nullptr);
  void CheckWritable(int64_t position) const;

  QString path_;
  Mode mode_;
  int fd_ = -1;
  int64_t pos_ = 0;
  int64_t length_ = 0;
  bool dirty_ = false;
  std::array<Block, kBlocks> blocks_;
  Block* current_ = nullptr;
  uint64_t clock_ = 0;

};

}  // namespace fw
