#pragma once
// A read-write stream whose writes are staged and committed whole on Close: the new contents go
// to a temporary file in the same folder, which is synced and renamed over the original, and
// the folder is synced. Released without Close, or after a failure anywhere before the rename,
// the original file is left byte for byte as it was and no temporary file remains. The file's
// permission bits are kept.
//
// The temporary file has no name until just before the rename (where the file system allows;
// elsewhere it is named ".<name>.saving" from the start of Close). A process killed while the
// file has that name leaves it behind; the next Open of the file removes it.
//
// Staged writes are held in memory (a raw write of an rvalue buffer is taken without a copy);
// reads see them. Bytes past the old end that no write covers read as zero.
#include <functional>

#include "framework/BinaryStream.h"

namespace fw {

class AtomicStream : public BinaryStream {
 public:
  // Throws IOError when the file cannot be opened for writing or no file can be made in its
  // folder.
  static std::unique_ptr<BinaryStream> Open(const QString& path);
  ~AtomicStream() override;
  // Commits the staged writes. Throws IOError when that fails; the file is then unchanged,
  // except after a failed sync of the folder, which comes after the rename (the text says so).
  // Safe to call twice; after a failure the stream is closed as well.
  void Close() override;

  // For tests: called at each stage ("unnamed" before making the unnamed temporary file at
  // Open, then in Close "write" before each write to the temporary file, "sync", "commit"
  // before the rename, "folder" before the folder sync); a hook that throws makes that stage
  // fail. A failing "unnamed" stage makes the stream fall back to a named temporary file.
  static void SetFaultHook(std::function<void(const char* stage)> hook);

 protected:
  size_t ReadAt(int64_t position, char* into, size_t count) override;
  void WriteAt(int64_t position, const char* from, size_t count) override;
  void WriteOwnedAt(int64_t position, ByteBuffer&& bytes) override;

 private:
  struct Staged;
  AtomicStream(QString path, int fd, int64_t length, std::unique_ptr<Staged> staged);
  void Stage(const char* stage) const;
  void Place(int64_t position, ByteBuffer&& bytes);
  void ReadOriginal(int64_t position, char* into, size_t count);
  void WriteTemporary();
  void Commit();
  void Discard();
  std::unique_ptr<Staged> staged_;
};

}  // namespace fw
