/*
 * Provides the real operating-system services behind Platform as one static instance, built on the
 * first call and shared for the life of the process.
 */
#include "platform.hpp"

#include <thread>

#include "ostrel/thread.hpp"
#include "toast_sender.hpp"

namespace pelmora {

const Platform& default_platform() {
  static const Platform platform{
      .sleep = [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); },
      .spawn_detached = [](std::function<void()> body) -> ostrel::Result<void> {
        // The body is wrapped to return a value for thread_spawn<bool>; once detached, the thread
        // is never joined, and only a failure to spawn it is reported.
        auto handle = ostrel::thread_spawn<bool>(ostrel::thread_builder_new(),
                                                 [body = std::move(body)] {
                                                   body();
                                                   return true;
                                                 });
        if (!handle) return handle.error();
        std::move(*handle).detach();
        return {};
      },
      .register_toast_sender = [] { return register_toast_sender(); },
  };
  return platform;
}

}  // namespace pelmora
