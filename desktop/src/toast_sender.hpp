#pragma once
// Registers the program with the desktop as a sender of notifications for the current user,
// through the per-user registry tool reg.exe, and switches its notifications on the first
// time.

#include <filesystem>
#include <functional>
#include <string>

#include "ostrel/result.hpp"

namespace pelmora {

// What register_toast_sender runs and where it takes the icon path from. The defaults are
// what the program uses; tests point them elsewhere.
struct ToastSenderTools {
  std::string program = "reg.exe";
  std::function<ostrel::Result<std::filesystem::path>()> exe_path;  // empty: current_exe_path
};

// Writes DisplayName, IconUri and IconBackgroundColor under the sender key (a failure of
// each is one line on standard error), then asks whether this user's notification settings
// key exists; when it does not (or the tool cannot tell), writes Enabled = 1 there.
// Returns true when the settings key was not confirmed to exist.
bool register_toast_sender();
bool register_toast_sender(const ToastSenderTools& tools);

}  // namespace pelmora
