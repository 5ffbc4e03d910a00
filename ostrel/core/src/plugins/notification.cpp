// The notification plugin: desktop notifications under the program's identity.

#include "ostrel/plugins/notification.hpp"

#include <climits>
#include <random>

#include "command_table.hpp"
#include "ostrel/app_state.hpp"
#include "ostrel/application.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/context.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/process.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel {

using nlohmann::json;

namespace {

using plugin_util::Answer;
using plugin_util::CommandTable;

// Resolves the running executable's path as text and puts context in front of the failure message.
// Setup stores this function as the default executable_path provider in NotificationState.
// notification_show also calls it directly when no state or no provider is registered.
Result<std::string> read_executable_path() {
  auto path = current_exe_path();
  if (!path) {
    return make_error("could not determine the path of the running executable: " +
                      path.error().message);
  }
  return path->string();
}

// Returns the member only when it is present and is a JSON string. A number or null under the key
// reads as absent, so the NotificationData field stays unset.
std::optional<std::string> optional_text(const json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// True only for a present boolean true. An absent member, false, or any non-boolean value (for
// example the string "true") gives false.
bool optional_flag(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// The page's notification options, read leniently: unknown or mistyped members keep their
// defaults. `extra` is taken out of the options.
NotificationData data_from_options(json& options) {
  // Starts from the default, which already carries a random id, so a page that sends no usable id
  // still gets one.
  NotificationData data = notification_request_default();
  if (!options.is_object()) return data;
  // Only an integer within int32 range replaces the random id. For example, 3000000000 exceeds
  // INT32_MAX (2147483647) and is ignored, and 1.5 is ignored because it is not an integer.
  if (auto it = options.find("id"); it != options.end() && it->is_number_integer()) {
    const auto id = it->get<std::int64_t>();
    if (id >= INT32_MIN && id <= INT32_MAX) data.id = static_cast<std::int32_t>(id);
  }
  data.channel_id = optional_text(options, "channelId");
  data.title = optional_text(options, "title");
  data.body = optional_text(options, "body");
  data.large_body = optional_text(options, "largeBody");
  data.summary = optional_text(options, "summary");
  data.group = optional_text(options, "group");
  data.sound = optional_text(options, "sound");
  data.icon = optional_text(options, "icon");
  data.large_icon = optional_text(options, "largeIcon");
  data.icon_color = optional_text(options, "iconColor");
  data.group_summary = optional_flag(options, "groupSummary");
  data.ongoing = optional_flag(options, "ongoing");
  data.auto_cancel = optional_flag(options, "autoCancel");
  data.silent = optional_flag(options, "silent");
  // Only an object is taken. An array or scalar under "extra" leaves data.extra at its default.
  // The move alters the caller's json, which is why options is a non-const reference.
  if (auto it = options.find("extra"); it != options.end() && it->is_object()) {
    data.extra = std::move(*it);
  }
  return data;
}

CommandTable make_table() {
  CommandTable t;
  // The notify command checks that "options" is a JSON object and builds a request from it. The
  // request's app comes from the registered NotificationState when there is one, otherwise from
  // the call's own handle. Success answers JSON null, and a failed show returns its error to the
  // page.
  t.add("notify", [](CommandCall& call) -> Answer {
    const ApplicationHandle app = command_arg_app_handle(command_arg(call, "app"));
    OSTREL_TRY_ARG(options, command_arg_json(command_arg(call, "options")));
    if (!options.is_object()) {
      return make_error(
          command_arg_invalid_type(command_arg(call, "options"), options, "struct Notification"));
    }
    auto state = notification_state_get(app);
    NotificationRequest request{state ? state->app : app, data_from_options(options)};
    // This is only the immediate result. Off the loop thread, notification_show just posts the
    // work, so a later refusal goes to stderr rather than back to the page.
    if (auto shown = notification_show(std::move(request)); !shown) return shown.error();
    return json(nullptr);
  });
  // Both permission commands answer fixed values without asking anything, in line with
  // notification_permission_request.
  t.add("request_permission", [](CommandCall&) -> Answer { return json("granted"); });
  t.add("is_permission_granted", [](CommandCall&) -> Answer { return json(true); });
  return t;
}

}  // namespace

NotificationData notification_request_default() {
  // Each thread seeds its own generator once from random_device, so concurrent calls share no
  // engine state. Outputs above INT32_MAX become negative ids after the cast.
  thread_local std::mt19937 generator{std::random_device{}()};
  NotificationData data;
  data.id = static_cast<std::int32_t>(generator());
  return data;
}

// Callers treat an empty pointer as "no plugin state" and fall back to the call's handle and
// read_executable_path.
std::shared_ptr<NotificationState> notification_state_get(const ApplicationHandle& app) {
  return app_state_get<NotificationState>(app);
}

// Refuses a request with no valid application. It then resolves the executable path through the
// state's provider when one is set, and a failure there stops before anything is shown.
Result<void> notification_show(NotificationRequest request) {
  if (!request.app.valid()) return make_error("the notification names no application");
  auto state = notification_state_get(request.app);
  auto path = state && state->executable_path ? state->executable_path() : read_executable_path();
  if (!path) return path.error();

  const AppContext& context = app_context(request.app);
  // A configured product name wins over product_info's name. It becomes both the notification's
  // app name and the fallback title.
  const std::string product =
      context.config.product_name.value_or(context.product_info.name);
  DesktopNotification notification;
  notification.app_name = product;
  notification.desktop_entry = context.config.identifier;
  notification.title = request.data.title.value_or(product);
  notification.body = request.data.body.value_or(std::string());
  notification.icon = request.data.icon;
  // The default icon image is used only when the request names no icon.
  if (!notification.icon) notification.image = context.default_notification_icon;
  notification.silent = request.data.silent;
  // On the loop thread the runtime is called directly and its refusal is returned. A null runtime
  // means the loop has ended.
  if (app_on_loop_thread(request.app)) {
    Runtime* runtime = app_runtime(request.app);
    if (!runtime) return make_error("the event loop has ended");
    return runtime->show_notification(std::move(notification));
  }
  // From another thread the loop takes the notification later: a refusal there has nobody
  // to answer, so it is written down.
  return app_post(request.app, [notification = std::move(notification)](Runtime& runtime) mutable {
    if (auto shown = runtime.show_notification(std::move(notification)); !shown)
      stderr_line("notification not shown: " + shown.error().message);
  });
}

// Assembles the plugin from the command table and the given page script. Its setup registers
// NotificationState with the app's handle and read_executable_path, which notify and
// notification_show later read.
PluginBuilder notification_plugin_builder(std::string page_script) {
  auto builder = plugin_builder_new("notification");
  plugin_builder_set_command_handler(builder, plugin_util::table_handler(make_table()));
  plugin_builder_set_page_script(builder, std::move(page_script));
  plugin_builder_set_setup(builder, [](Application& app, const json&) -> Result<void> {
    app_state_register<NotificationState>(
        app.handle(), std::make_shared<NotificationState>(
                          NotificationState{app.handle(), read_executable_path}));
    return {};
  });
  return builder;
}

Plugin notification_plugin_new(std::string page_script) {
  auto plugin = plugin_builder_build(notification_plugin_builder(std::move(page_script)));
  // A build failure stops the program through fatal_stop_with instead of returning an error.
  if (!plugin) fatal_stop_with("valid plugin", plugin.error().message);
  return std::move(plugin).value();
}

NotificationPermissionState notification_permission_request() {
  // This desktop shows notifications without asking the user first.
  return NotificationPermissionState::Granted;
}

// A value outside the four listed cases, such as one cast from an out-of-range integer, falls
// through to "Denied".
std::string_view notification_permission_state_name(NotificationPermissionState state) {
  switch (state) {
    case NotificationPermissionState::Granted:
      return "Granted";
    case NotificationPermissionState::Denied:
      return "Denied";
    case NotificationPermissionState::Prompt:
      return "Prompt";
    case NotificationPermissionState::PromptWithRationale:
      return "PromptWithRationale";
  }
  return "Denied";
}

}  // namespace ostrel
