// Feeds arbitrary bytes to the map reader as a map file: the model reads it with Reload, then
// every listed bitmap tag's entry list and entries are read as the window reads them. Errors
// of the file services are expected for damaged input; a broken promise of the model aborts.
#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/ExerciseMap.h"

namespace {

// One file per process, in a folder of its own that goes when the process ends normally.
const QString& InputPath() {
  static QTemporaryDir dir;
  static const QString path = dir.filePath("input.map");
  if (!dir.isValid()) {
    std::fprintf(stderr, "no temporary folder\n");
    std::abort();
  }
  return path;
}

void WriteInput(const uint8_t* data, size_t size) {
  const QByteArray native = InputPath().toLocal8Bit();
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put <= 0) std::abort();
    done += static_cast<size_t>(put);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteInput(data, size);
  const testsupport::Exercised result = testsupport::ExerciseMap(InputPath());
  if (!result.broken.empty()) {
    std::fprintf(stderr, "broken: %s\n", result.broken.c_str());
    std::abort();
  }
  return 0;
}
