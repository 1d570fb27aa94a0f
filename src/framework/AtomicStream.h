#pragma once
// A read-write stream whose writes are staged and committed whole on Close: the new contents go
// to a temporary file in the same folder, which is synced and renamed over the original, and
// the folder is synced. Released without Close, or after a failure anywhere before the rename,
// the original file is left byte for byte as it was and no temporary file remains. The new file
// keeps the old one's permission bits, ACL and extended attributes, its group where the process
// may set it, and its owner where the process may give the file away.
//
// The temporary file has no name until just before the rename (where the file system allows;
// elsewhere it is named from the start of Close). Its name, ".<name>.brackenwolde-saving",
// is no name a user's file plausibly has: a process killed while the file has it leaves it
// behind, and the next open of the map removes it (RemoveStaleTemporary).
//
// Staged writes are held in memory (a raw write of an rvalue buffer is taken without a copy);
// reads see them. CopyWithin stages only where its bytes come from: bytes of the original file
// go from it to the new one in the kernel (copy_file_range) where it can, else through a
// bounded buffer. Bytes past the old end that no write covers read as zero.
#include <functional>

#include "framework/BinaryStream.h"

namespace fw {

class AtomicStream : public BinaryStream {
 public:
  // Opens, and removes the file's stale temporary file when it can take the file's exclusive
  // lock, which it then keeps. Throws IOError when the file cannot be opened for writing or no
  // file can be made in its folder.
  static std::unique_ptr<BinaryStream> Open(const QString& path);
  ~AtomicStream() override;
  // Commits the staged writes. Throws IOError when that fails; the file is then unchanged,
  // except after a failed sync of the folder, which comes after the rename (the text says so).
  // Safe to call twice; after a failure the stream is closed as well.
  void Close() override;

  // The name the new contents of the file `name` have in its folder before the rename.
  static QString TemporaryName(const QString& name);
  // Removes the temporary file a commit of `path` killed before its rename left behind (in the
  // folder of the file a link points to), and no other file. Does nothing when there is none,
  // or while another stream holds the file's lock (its commit may be under way).
  static void RemoveStaleTemporary(const QString& path);

  // For tests: called at each stage ("unnamed" before making the unnamed temporary file at
  // Open, then in Close "copy" once before the bytes are written, "write" before each write to
  // the temporary file, "sync", "commit" before the rename, "folder" before the folder sync); a
  // hook that throws makes that stage fail. A failing "unnamed" stage makes the stream fall back
  // to a named temporary file, a failing "copy" stage to copying through a buffer.
  static void SetFaultHook(std::function<void(const char* stage)> hook);

 protected:
  size_t ReadAt(int64_t position, char* into, size_t count) override;
  void WriteAt(int64_t position, const char* from, size_t count) override;
  void WriteOwnedAt(int64_t position, ByteBuffer&& bytes) override;
  void CopyAt(int64_t to, int64_t from, int64_t count) override;

 private:
  struct Staged;
  AtomicStream(QString path, int fd, int64_t length, std::unique_ptr<Staged> staged);
  void Stage(const char* stage) const;
  void Place(int64_t position, ByteBuffer&& bytes);
  void ReadOriginal(int64_t position, char* into, size_t count);
  void CopyOriginal(int64_t from, int64_t to, int64_t count, bool& kernel);
  void WriteTemporary();
  void KeepMetadata();
  void Commit();
  void Discard();
  std::unique_ptr<Staged> staged_;
};

}  // namespace fw
