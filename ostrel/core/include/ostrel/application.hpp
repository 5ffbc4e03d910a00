#pragma once
// The running application: the handle that plugins, set-up functions and the program hold
// on it, and what the handle gives access to (its context, its runtime, the loop thread).
//
// Threads: an ApplicationHandle may be copied and used on any thread; app_runtime answers
// only on the loop thread (the thread that called shell_builder_run), app_post from any.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/context.hpp"
#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel {

// The shell's own version (plugin:app|ostrel_version).
inline constexpr std::string_view kShellVersion = "0.1.0";

namespace detail {
struct AppShared;
}

// A shared, cloneable, thread-safe handle on the running application. It stays valid after
// the event loop has ended; what needs the loop then fails or does nothing.
class ApplicationHandle {
 public:
  ApplicationHandle() = default;
  explicit ApplicationHandle(std::shared_ptr<detail::AppShared> shared)
      : shared_(std::move(shared)) {}
  bool valid() const { return shared_ != nullptr; }
  detail::AppShared& shared() const { return *shared_; }
  bool operator==(const ApplicationHandle& other) const { return shared_ == other.shared_; }

 private:
  std::shared_ptr<detail::AppShared> shared_;
};

inline ApplicationHandle app_handle_clone(const ApplicationHandle& app) { return app; }

// The application that shell_builder_run builds; lent to set-up functions, the setup hook
// and plugin event handlers.
class Application {
 public:
  explicit Application(ApplicationHandle handle) : handle_(std::move(handle)) {}
  const ApplicationHandle& handle() const { return handle_; }

 private:
  ApplicationHandle handle_;
};

// The context the application was built from (read-only).
const AppContext& app_context(const ApplicationHandle& app);

// The runtime, on the loop thread only; null once the loop has ended.
Runtime* app_runtime(const ApplicationHandle& app);

// Whether the calling thread is the loop thread.
bool app_on_loop_thread(const ApplicationHandle& app);

// Runs `task` on the loop thread with the runtime (at once when called there). An error
// when the loop has ended; the task is then dropped.
Result<void> app_post(const ApplicationHandle& app, std::function<void(Runtime&)> task);

// The per-run invoke key (20 characters) that the bridge script sends with every call.
const std::string& app_invoke_key(const ApplicationHandle& app);

}  // namespace ostrel
