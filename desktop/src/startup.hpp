#pragma once
// From the process entry to the running event loop: the shell is assembled, the
// application context is built on a thread of its own, and the shell takes over.

#include <functional>
#include <string_view>

#include "ostrel/context.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/shell_builder.hpp"
#include "ostrel/thread.hpp"

namespace pelmora {

// The context-creation thread: its full name (Linux keeps the first 15 bytes) and stack.
inline constexpr std::string_view kContextThreadName = "ostrel generated context creator";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr std::string_view kContextFailedLine =
    "the generated Ostrel `Context` panicked during creation";

// What start-up needs from outside; tests replace single members to reach each failure.
struct StartupSeams {
  ostrel::RuntimeFactory runtime;
  std::function<ostrel::Result<ostrel::JoinHandle<ostrel::AppContext>>(
      const ostrel::ThreadBuilder&, std::function<ostrel::AppContext()>)>
      spawn_context_thread;
  std::function<ostrel::Result<ostrel::ThreadOutcome<ostrel::AppContext>>(
      ostrel::JoinHandle<ostrel::AppContext>)>
      join_context_thread;
  std::function<ostrel::AppContext(ostrel::EmbeddedAssetTable)> context_thread_body;
  // Applied to each plugin builder before it is built (the opener's, then the
  // notification plugin's).
  std::function<void(ostrel::PluginBuilder&)> adjust_plugin;
  ostrel::SetupHook setup_hook;
  ostrel::CommandHandler command_handler;
};

// The program's own choices: the dispatcher, the start-up hook, the real context.
StartupSeams default_startup_seams(ostrel::RuntimeFactory runtime);

// Assembles and runs the application; returns only when the event loop has ended, with
// its exit code. Start-up failures are fatal stops, or end the process with 101.
int run(const StartupSeams& seams);

// The program's main, on the main thread.
int program_main(const StartupSeams& seams);

// What the process entry does: the runtime's start on the main thread, then program_main.
// Command-line arguments change nothing.
int process_entry(int argc, char** argv, const StartupSeams& seams);

}  // namespace pelmora
