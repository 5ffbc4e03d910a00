// plugin:app — information about the application and the shell, and app-event listeners.

#include "core_plugins.hpp"
#include "ostrel/app_state.hpp"
#include "ostrel/application.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/events.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/run_events.hpp"
#include "page_listeners.hpp"

namespace ostrel {

using nlohmann::json;

namespace {

// A page's listener of application events: its channel in the document that registered it.
struct AppListener {
  std::string event;
  std::uint32_t handler = 0;
};

using AppListeners = PageListeners<AppListener>;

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
    const WindowId view = call.message.view.window_id();
    if (command == "register_listener") {
      if (auto valid = event_name_validate(*event); !valid) {
        return fail(call, valid.error().message);
      }
      auto added = listeners->add(view, AppListener{std::move(*event), *id});
      if (!added) return fail(call, added.error().message);
    } else {
      // A page removes only its own view's listeners.
      listeners->remove(view, [&](const AppListener& l) {
        return l.event == *event && l.handler == *id;
      });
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
    app_state_register<AppListeners>(app.handle(),
                                     std::make_shared<AppListeners>("app-event listeners"));
    return {};
  });
  plugin_builder_set_event_handler(builder, [](Application& app, const RunEvent& event) {
    if (auto listeners = app_state_get<AppListeners>(app.handle())) {
      listeners->on_run_event(event);
    }
  });
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace ostrel
