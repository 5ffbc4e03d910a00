#pragma once
// The operating-system services the program's own code uses, gathered so that tests can
// replace them (a clock that does not wait, a thread start that fails). The program runs
// with default_platform().

#include <chrono>
#include <functional>

#include "ostrel/result.hpp"

namespace pelmora {

struct Platform {
  // Blocks the calling thread.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Starts `body` on a new, detached thread without a name and with the default stack.
  std::function<ostrel::Result<void>(std::function<void()> body)> spawn_detached;
  // Registers the program as a notification sender for this user (see toast_sender.hpp).
  std::function<bool()> register_toast_sender;
};

const Platform& default_platform();

}  // namespace pelmora
