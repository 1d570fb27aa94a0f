#pragma once
// A read-write stream whose writes are staged and committed whole on Close: the new contents go
// to a temporary file in the same folder, which is synced and renamed over the original, and
// the folder is synced. Released without Close, or after a failure anywhere before the rename,
// the original file is left byte for byte as it was and no temporary file remains. The file's
// permission bits are kept.
#include <functional>

#include "framework/BinaryStream.h"

namespace fw {

class AtomicStream : public BinaryStream {
 public:
  static std::unique_ptr<BinaryStream> Open(const QString& path);
  ~AtomicStream() override;
  void Close() override;

  // For tests: called at each stage of the commit ("write", "sync", "commit"); a hook that
  // throws makes that stage fail.
  static void SetFaultHook(std::function<void(const char* stage)> hook);

 protected:
  size_t ReadAt(int64_t position, char* into, size_t count) override;
  void WriteAt(int64_t position, const char* from, size_t count) override;

 private:
  AtomicStream(QString path, int fd, int64_t length);
  struct Staged;
  std::unique_ptr<Staged> staged_;
};

}  // namespace fw
