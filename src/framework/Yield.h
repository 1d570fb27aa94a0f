#pragma once
// The system's loops call Yield() once per pass. It is cheap: a counter, and only every few
// tens of milliseconds a pass of the event loop that excludes user input (so no handler is
// re-entered). Without an application object it does nothing.
#include <cstdint>

namespace fw {

void YieldSlow();

inline void Yield() {
  extern uint32_t gYieldCounter;
  if ((++gYieldCounter & 0x3FFFu) == 0) YieldSlow();
}

}  // namespace fw
