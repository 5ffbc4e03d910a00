#pragma once
// Changes that native code sends to a window: its title, a request for the user's
// attention.
//
// Threads: shell_send_window_update may be called from any thread.

#include <optional>
#include <string>
#include <variant>

#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/windows.hpp"

namespace ostrel {

struct SetTitle {
  std::string title;
};
struct RequestUserAttention {
  std::optional<AttentionLevel> level;  // none withdraws the request
};
struct WindowUpdate {
  std::variant<SetTitle, RequestUserAttention> kind;
};
WindowUpdate window_update_set_title(std::string title);
WindowUpdate window_update_request_attention(std::optional<AttentionLevel> level);

// Queues the update for the window and returns at once (applies it at once on the loop
// thread). Updates are applied in the order received; for a closed window they have no
// effect. An error only when the event loop has ended.
Result<void> shell_send_window_update(const ShellWindow& window, WindowUpdate update);

}  // namespace ostrel
