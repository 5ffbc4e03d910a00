// plugin:app — information about the application and the shell, and app-event listeners.

#include <algorithm>
#include <mutex>

#include "core_plugins.hpp"

namespace ostrel {

using nlohmann::json;

namespace {

// Page listeners of application events, by event name.
struct AppListeners {
  struct Entry {
    std::string event;
    std::string window_label;
    std::uint32_t handler = 0;
  };
  std::mutex mutex;
  std::vector<Entry> entries;
};

std::string version_text(const SemVer& v) {
  std::string text =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) text += "-" + v.pre;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

bool fail(const CommandCall& call, std::string_view message) {
  command_reply_error(call.reply, message);
  return true;
}

bool handle(CommandCall& call) {
  const std::string& command = call.message.command;
  const ApplicationHandle app = command_arg_app_handle(command_arg(call, "app"));
  const AppContext& context = app_context(app);
  if (command == "version") {
    command_reply_json(call.reply, version_text(context.product_info.version));
  } else if (command == "name") {
    command_reply_json(call.reply, context.product_info.name);
  } else if (command == "identifier") {
    command_reply_json(call.reply, context.config.identifier);
  } else if (command == "ostrel_version") {
    command_reply_json(call.reply, std::string(kShellVersion));
  } else if (command == "bundle_type") {
    command_reply_null(call.reply);  // not installed from a known package format
  } else if (command == "supports_multiple_windows") {
    command_reply_json(call.reply, true);
  } else if (command == "register_listener" || command == "remove_listener") {
    auto event = command_arg_string(command_arg(call, "event"));
    if (!event) return fail(call, event.error().message);
    auto id = command_arg_u32(command_arg(call, command == "register_listener" ? "handler"
                                                                              : "channelId"));
    if (!id) return fail(call, id.error().message);
    auto listeners = app_state_get<AppListeners>(app);
    if (!listeners) return fail(call, "the application has ended");
    const std::string& window = call.message.view.window_label();
    std::lock_guard lock(listeners->mutex);
    auto& entries = listeners->entries;
    if (command == "register_listener") {
      entries.push_back({*event, window, *id});
    } else {
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [&](const AppListeners::Entry& e) {
                                     return e.event == *event && e.handler == *id &&
                                            e.window_label == window;
                                   }),
                    entries.end());
    }
    command_reply_null(call.reply);
  } else {
    return false;
  }
  return true;
}

}  // namespace

Plugin app_plugin_new() {
  auto builder = plugin_builder_new("app");
  plugin_builder_set_command_handler(builder, handle);
  plugin_builder_set_setup(builder, [](Application& app, const json&) -> Result<void> {
    app_state_register<AppListeners>(app.handle(), std::make_shared<AppListeners>());
    return {};
  });
  plugin_builder_set_event_handler(builder, [](Application& app, const RunEvent& event) {
    const auto* gone = std::get_if<WindowDestroyedEvent>(&event.kind);
    if (!gone) return;
    auto listeners = app_state_get<AppListeners>(app.handle());
    if (!listeners) return;
    std::lock_guard lock(listeners->mutex);
    auto& entries = listeners->entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const AppListeners::Entry& e) {
                                   return e.window_label == gone->label;
                                 }),
                  entries.end());
  });
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace ostrel
