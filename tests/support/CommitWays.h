#pragma once
// The ways a staged rewrite can commit, forced through its fault hook: the temporary file
// unnamed until the rename, or (as on a file system without unnamed files) named from the
// start; the original's bytes copied in the kernel, or (where it cannot) through a buffer.
#include <cstring>
#include <functional>
#include <stdexcept>

namespace testsupport {

struct Way {
  const char* name;
  bool named;
  bool buffered;
};

inline constexpr Way kWays[] = {{"unnamed temporary file, kernel copy", false, false},
                                {"named temporary file, kernel copy", true, false},
                                {"unnamed temporary file, buffered copy", false, true},
                                {"named temporary file, buffered copy", true, true}};

// The fault hook for `way`, which first calls `then`.
inline std::function<void(const char*)> HookFor(const Way& way,
                                                std::function<void(const char*)> then = nullptr) {
  return [way, then](const char* stage) {
    if (then) then(stage);
    if (way.named && std::strcmp(stage, "unnamed") == 0) throw std::runtime_error("no unnamed files");
    if (way.buffered && std::strcmp(stage, "copy") == 0) throw std::runtime_error("no kernel copy");
  };
}

}  // namespace testsupport
