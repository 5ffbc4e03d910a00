#pragma once
// Registers the program with the desktop as a sender of notifications for the current user,
// through the per-user registry tool reg.exe, and switches its notifications on the first
// time.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "ostrel/result.hpp"

namespace pelmora {

// How long one run of the tool may take before it is ended and counts as failed: start-up
// waits for the runs, so each is bounded. reg.exe itself gives up waiting for its lock
// after 3 s and fails with its own message; the limit is longer, so that its message and
// exit code come first.
inline constexpr std::chrono::seconds kToolRunLimit{5};

// What register_toast_sender runs, where it takes the icon path from, and how long a run
// may take. The defaults are what the program uses; tests point them elsewhere.
struct ToastSenderTools {
  std::string program = "reg.exe";
  std::function<ostrel::Result<std::filesystem::path>()> exe_path;  // empty: current_exe_path
  std::chrono::milliseconds run_limit = kToolRunLimit;
};

// Writes DisplayName, IconUri and IconBackgroundColor under the sender key (a failure of
// each, a run past the time limit among them, is one line on standard error), then asks
// whether this user's notification settings key exists; when it does not (or the tool
// cannot tell), writes Enabled = 1 there. Returns true when the settings key was not
// confirmed to exist. Takes at most five runs' limits.
bool register_toast_sender();
bool register_toast_sender(const ToastSenderTools& tools);

}  // namespace pelmora
