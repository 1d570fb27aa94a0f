/*
 * Lets Qt process pending events at most once every 30 ms, timed from the first call, which
 * therefore only starts the clock.
 */
#include "framework/Yield.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>

namespace fw {

uint32_t gYieldCounter = 0;

void YieldSlow() {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point last = Clock::now();
  if (QCoreApplication::instance() == nullptr) return;
  const auto now = Clock::now();
  if (now - last < std::chrono::milliseconds(30)) return;
  last = now;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace fw
