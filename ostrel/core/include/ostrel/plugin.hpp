#pragma once
// stable: plugins are written against this header; change it only additively.
//
// A plugin is a named command area of the shell. Pages reach its commands under the
// command key "plugin:<name>|<command>"; the shell checks the permission tables, then calls
// the plugin's command handler with the bare command name ("<command>") in the call's
// message. The handler answers through the call's reply channel and returns true, or
// returns false without answering, and the shell answers "Command {} not found" with the
// bare command name.
//
// Typical plugin:
//
//   ostrel::Plugin my_plugin() {
//     auto b = ostrel::plugin_builder_new("things");
//     ostrel::plugin_builder_set_command_handler(b, [](ostrel::CommandCall& call) {
//       if (call.message.command == "count") {
//         ostrel::command_reply_json(call.reply, 3);
//         return true;
//       }
//       return false;
//     });
//     return ostrel::plugin_builder_build(std::move(b)).value();
//   }
//
// The shell's core areas (path, webview, window, image, menu, ...) are plugins too: each
// defines `Plugin <area>_plugin_new()` (declared in ostrel/core/src/plugins/core_plugins.hpp)
// in ostrel/core/src/plugins/<area>*.cpp, and the build picks it up when the file exists.
// Other shell services for plugins: command_call.hpp (the call and its replies),
// command_args.hpp (argument readers), application.hpp (runtime access), app_state.hpp
// (state registry), windows.hpp, window_update.hpp, run_events.hpp, resources.hpp
// (per-window resource table), events.hpp.
//
// Threads: set-up runs inside shell_builder_run before the event loop starts, on the thread
// that called it (which then becomes the loop thread). Command and event handlers run on
// the loop thread.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ostrel/result.hpp"

namespace ostrel {

class Application;
struct CommandCall;
struct RunEvent;  // run_events.hpp

// Answers a page call of this plugin; `call.message.command` is the bare command name. The
// handler may copy `call.reply` and answer later (from any thread). True: handled (answered
// now or later); false: unknown command, not answered.
using PluginCommandHandler = std::function<bool(CommandCall& call)>;

// Runs once, before the event loop starts. `config` is the plugin's entry of the
// configuration's plugin settings, or null when there is none. An error makes
// shell_builder_run fail with it.
using PluginSetup = std::function<Result<void>(Application& app, const nlohmann::json& config)>;

// Things that happen to the running application (windows created and destroyed, a page
// view's new document committed, menu items activated); every plugin sees every event, in
// plugin order.
using PluginEventHandler = std::function<void(Application& app, const RunEvent& event)>;

// The names the shell keeps for its own core.
inline constexpr std::string_view kCorePluginName = "core";
inline constexpr std::string_view kChannelPluginName = "__OSTREL_CHANNEL__";

struct Plugin {
  std::string name;
  PluginCommandHandler handler;  // never empty in a built plugin
  std::string page_script;       // added to every page the shell creates; empty: none
  PluginSetup setup;             // may be empty
  PluginEventHandler on_event;   // may be empty
};

// A plugin under construction. Defaults: a handler that knows no command, no page script,
// no set-up, no event handler.
struct PluginBuilder {
  Plugin plugin;
};

PluginBuilder plugin_builder_new(std::string name);
PluginBuilder& plugin_builder_set_command_handler(PluginBuilder& builder,
                                                  PluginCommandHandler handler);
PluginBuilder& plugin_builder_set_page_script(PluginBuilder& builder, std::string script);
PluginBuilder& plugin_builder_set_setup(PluginBuilder& builder, PluginSetup setup);
PluginBuilder& plugin_builder_set_event_handler(PluginBuilder& builder,
                                                PluginEventHandler handler);

// Refuses the reserved names ("plugin name `core` is reserved by the shell") and the empty
// name.
Result<Plugin> plugin_builder_build(PluginBuilder builder);

}  // namespace ostrel
