#pragma once
// The notification plugin ("notification", command key "plugin:notification|<command>"):
// desktop notifications under the program's identity.
//
//   notify                {options: object}  -> null    (the options as NotificationData,
//                                                        read leniently)
//   request_permission                       -> "granted"
//   is_permission_granted                    -> true
//
// Threads: notification_show may be called from any thread (see there).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/application.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/result.hpp"

namespace ostrel {

struct NotificationData {
  std::int32_t id = 0;  // random unless set
  std::optional<std::string> channel_id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<nlohmann::json> schedule;
  std::optional<std::string> large_body;
  std::optional<std::string> summary;
  std::optional<std::int32_t> action_type_id;
  std::optional<std::string> group;
  bool group_summary = false;
  std::optional<std::string> sound;
  std::vector<std::string> inbox_lines;
  std::optional<std::string> icon;
  std::optional<std::string> large_icon;
  std::optional<std::string> icon_color;
  std::vector<nlohmann::json> attachments;
  nlohmann::json extra = nlohmann::json::object();
  bool ongoing = false;
  bool auto_cancel = false;
  bool silent = false;
};

struct NotificationRequest {
  ApplicationHandle app;
  NotificationData data;
};

// Every field at its default; `id` drawn from the calling thread's random generator.
NotificationData notification_request_default();

// The notification plugin's state, registered by its set-up.
struct NotificationState {
  ApplicationHandle app;
  // The path of the running executable; the toast is refused when it cannot be determined.
  std::function<Result<std::string>()> executable_path;
};

std::shared_ptr<NotificationState> notification_state_get(const ApplicationHandle& app);

// Hands the toast to the runtime's notification worker and returns at once: app name the
// product name, desktop entry the identifier, title the request's (the product name when
// absent), body as plain text, the request's icon, or the context's default notification
// icon when it names none. An error when the executable's path cannot be determined, the
// loop has ended, or the runtime refuses the notification (its queue is full, see
// notification_queue.hpp). Called on the loop thread, the runtime's answer is the result;
// from another thread the notification is handed to the loop, and a refusal there is
// written as one line on standard error.
Result<void> notification_show(NotificationRequest request);

// The notification plugin ("notification"): notify, request_permission ("granted"),
// is_permission_granted (true); set-up registers NotificationState. `page_script` is the
// prepared notification init script.
Plugin notification_plugin_new(std::string page_script);
// The same plugin before it is built, for callers that build it themselves.
PluginBuilder notification_plugin_builder(std::string page_script);

// The notification plugin's permission states, and their names as text.
enum class NotificationPermissionState { Granted, Denied, Prompt, PromptWithRationale };
std::string_view notification_permission_state_name(NotificationPermissionState state);
// Asks for the permission to show native notifications: no prompt here, always Granted.
NotificationPermissionState notification_permission_request();

}  // namespace ostrel
