// plugin:app — information about the application and the shell, and app-event listeners.

#include "command_table.hpp"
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

using plugin_util::Answer;
using plugin_util::CommandTable;

// A page's listener of application events: its channel in the document that registered it.
struct AppListener {
  std::string event;
  // The page's channel id; remove_listener matches it against its channelId argument.
  std::uint32_t handler = 0;
};

using AppListeners = PageListeners<AppListener>;

// Formats a SemVer as major.minor.patch, with -pre and +build appended only when they are set;
// e.g. 1.2.3 with pre rc1 gives 1.2.3-rc1.
std::string version_text(const SemVer& v) {
  std::string text =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) text += "-" + v.pre;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

// The AppContext of the application named by the call's app argument, from which the name, version
// and identifier commands read.
const AppContext& calling_context(CommandCall& call) {
  return app_context(command_arg_app_handle(command_arg(call, "app")));
}

// register_listener {event, handler} and remove_listener {event, channelId}.
plugin_util::Handler listener_command(bool registering) {
  // One lambda serves both commands: `registering` chooses which argument holds the id and whether
  // a listener is added or removed.
  return [registering](CommandCall& call) -> Answer {
    const ApplicationHandle app = command_arg_app_handle(command_arg(call, "app"));
    OSTREL_TRY_ARG(event, command_arg_string(command_arg(call, "event")));
    OSTREL_TRY_ARG(id, command_arg_u32(command_arg(call, registering ? "handler" : "channelId")));
    // The registry is app state registered in setup; once it is gone the command answers that the
    // application has ended.
    auto listeners = app_state_get<AppListeners>(app);
    if (!listeners) return make_error("the application has ended");
    // Listeners are kept per calling view, so each page adds to and removes from its own view's
    // list only.
    const WindowId view = call.message.view.window_id();
    if (registering) {
      // The name is checked only when adding; a removal with an invalid name matches nothing,
      // since no such listener was ever added.
      if (auto valid = event_name_validate(event); !valid) return valid.error();
      auto added = listeners->add(view, AppListener{std::move(event), id});
      if (!added) return added.error();
    } else {
      // A page removes only its own view's listeners.
      listeners->remove(view, [&](const AppListener& l) {
        return l.event == event && l.handler == id;
      });
    }
    return json(nullptr);
  };
}

CommandTable make_table() {
  CommandTable t;
  t.add("version", [](CommandCall& call) -> Answer {
    return json(version_text(calling_context(call).product_info.version));
  });
  t.add("name", [](CommandCall& call) -> Answer {
    return json(calling_context(call).product_info.name);
  });
  t.add("identifier", [](CommandCall& call) -> Answer {
    return json(calling_context(call).config.identifier);
  });
  // The shell's own version, not the application's.
  t.add("ostrel_version", [](CommandCall&) -> Answer { return json(std::string(kShellVersion)); });
  // Not installed from a known package format.
  t.add("bundle_type", [](CommandCall&) -> Answer { return json(nullptr); });
  t.add("supports_multiple_windows", [](CommandCall&) -> Answer { return json(true); });
  t.add("register_listener", listener_command(true));
  t.add("remove_listener", listener_command(false));
  return t;
}

}  // namespace

Plugin app_plugin_new() {
  auto builder = plugin_builder_new("app");
  plugin_builder_set_command_handler(builder, plugin_util::table_handler(make_table()));
  plugin_builder_set_setup(builder, [](Application& app, const json&) -> Result<void> {
    // Setup registers the registry that listener_command and the run-event handler look up; while
    // it is absent both find nothing.
    app_state_register<AppListeners>(app.handle(),
                                     std::make_shared<AppListeners>("app-event listeners"));
    return {};
  });
  plugin_builder_set_event_handler(builder, [](Application& app, const RunEvent& event) {
    if (auto listeners = app_state_get<AppListeners>(app.handle())) {
      // Each run event is passed on to the registry while it exists.
      listeners->on_run_event(event);
    }
  });
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace ostrel
