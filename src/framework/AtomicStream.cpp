// Placeholder until the staged implementation lands.
#include "framework/AtomicStream.h"

#include "framework/Errors.h"

namespace fw {

struct AtomicStream::Staged {};

std::unique_ptr<BinaryStream> AtomicStream::Open(const QString& path) {
  throw IOError(("Cannot open " + path + " for a safe rewrite: not built yet").toStdString());
}
AtomicStream::AtomicStream(QString path, int fd, int64_t length)
    : BinaryStream(std::move(path), Mode::ReadWrite, fd, length) {}
AtomicStream::~AtomicStream() = default;
void AtomicStream::Close() {}
void AtomicStream::SetFaultHook(std::function<void(const char*)>) {}
size_t AtomicStream::ReadAt(int64_t, char*, size_t) { return 0; }
void AtomicStream::WriteAt(int64_t, const char*, size_t) {}

}  // namespace fw
