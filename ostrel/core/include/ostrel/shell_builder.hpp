#pragma once
// The window shell as a program assembles and runs it: plugins, the setup hook, the
// program's own command handler and the bridge script, then the event loop.
//
// Threads: the event loop runs on the thread that calls shell_builder_run (the loop
// thread). What other threads may use is said in each header: application.hpp,
// app_state.hpp, windows.hpp, window_update.hpp, command_call.hpp (reply channels),
// plugins/notification.hpp, events.hpp.

#include <functional>
#include <string>
#include <vector>

#include "ostrel/application.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/context.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel {

using SetupHook = std::function<Result<void>(Application& app)>;
using CommandHandler = std::function<bool(CommandCall& call)>;

struct ShellBuilder {
  std::vector<Plugin> plugins;
  SetupHook setup_hook;
  CommandHandler command_handler;
  std::string bridge_script;  // with the three placeholders
  std::string ipc_call_key;   // 20 characters
};

// Defaults: no plugins, a setup hook that does nothing, a command handler that knows no
// command, the shell's own bridge script, and a fresh invoke key: 16 bytes from
// getrandom(2) written as 20 characters of Z85 (ZeroMQ RFC 32: 4 bytes to 5 characters,
// alphabet 0-9 a-z A-Z and ".-:+=^!/*?&<>()[]{}@%$#").
ShellBuilder shell_builder_new();
ShellBuilder& shell_builder_add_plugin(ShellBuilder& builder, Plugin plugin);
ShellBuilder& shell_builder_set_setup_hook(ShellBuilder& builder, SetupHook hook);
ShellBuilder& shell_builder_set_command_handler(ShellBuilder& builder, CommandHandler handler);
// Replaces the shell's bridge script (placeholders __OSTREL_INVOKE_KEY__,
// __OSTREL_WINDOW_LABEL__, __OSTREL_WEBVIEW_LABEL__, each replaced by a JSON string).
ShellBuilder& shell_builder_set_bridge_script(ShellBuilder& builder, std::string script);

// Builds the application (every plugin's set-up runs first; an error is returned), then
// runs the event loop of the runtime that `runtime` makes until it ends. On the loop's
// first event it creates the configured windows, runs the asset provider's set-up and calls
// the setup hook; a failure there is the fatal stop "Failed to setup app: {}". Returns the
// loop's exit code, or the runtime's error when its loop cannot start. Fatal stops inside
// loop callbacks are the runtime's to handle.
Result<int> shell_builder_run(ShellBuilder builder, AppContext context, RuntimeFactory runtime);

}  // namespace ostrel
