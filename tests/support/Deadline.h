#pragma once
// Runs work that must not block on a FIFO, with a deadline: a regression that blocks fails the
// test instead of hanging it, and is then released by opening the FIFO's other ends.
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace testsupport {

// What `work` returned, or "blocked" when it had not returned within the deadline.
inline std::string WithinDeadline(const QString& fifo, const std::function<std::string()>& work,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  auto result = std::async(std::launch::async, work);
  if (result.wait_for(deadline) == std::future_status::ready) return result.get();
  // An open for reading waits for a writer to come, one for writing (without O_RDWR) for a
  // reader; one that came and went releases it, and its reads then find the end.
  const QByteArray native = QFile::encodeName(fifo);
  for (const int flags : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
    const int fd = ::open(native.constData(), flags);
    if (fd >= 0) ::close(fd);
  }
  result.wait();
  return "blocked";
}

}  // namespace testsupport
