/*
 * Assembles the shell and hands it the application context, which is built on a separate named
 * thread with an 8 MiB stack. run adds the opener and notification plugins, each passed through
 * the optional adjuster first, sets the hook and the command handler, then spawns and joins the
 * context thread before the shell runs with that context. Each step goes through a StartupSeams
 * member, so a test can replace one of them to reach a failure path; default_startup_seams fills
 * every member except adjust_plugin.
 */
#include "startup.hpp"

#include <cstdlib>
#include <utility>

#include "app_context.hpp"
#include "dispatcher.hpp"
#include "embedded_assets.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/page_scripts.hpp"
#include "ostrel/plugins/notification.hpp"
#include "ostrel/plugins/opener.hpp"
#include "ostrel/runtime_start.hpp"
#include "ostrel/strings.hpp"
#include "setup_hook.hpp"

namespace pelmora {
namespace {

ostrel::Plugin build_plugin(ostrel::PluginBuilder builder, const StartupSeams& seams) {
  if (seams.adjust_plugin) seams.adjust_plugin(builder);
  auto plugin = ostrel::plugin_builder_build(std::move(builder));
  if (!plugin) ostrel::fatal_stop_with("valid plugin", plugin.error().message);
  return std::move(*plugin);
}

}  // namespace

StartupSeams default_startup_seams(ostrel::RuntimeFactory runtime) {
  StartupSeams seams;
  seams.runtime = std::move(runtime);
  seams.spawn_context_thread = [](const ostrel::ThreadBuilder& builder,
                                  std::function<ostrel::AppContext()> job) {
    return ostrel::thread_spawn<ostrel::AppContext>(builder, std::move(job));
  };
  seams.join_context_thread = [](ostrel::JoinHandle<ostrel::AppContext> handle) {
    return std::move(handle).join();
  };
  seams.context_thread_body = [](ostrel::EmbeddedAssetTable table) {
    return context_thread_body(table);
  };
  seams.setup_hook = setup_hook();
  seams.command_handler = command_handler();
  return seams;
}

int run(const StartupSeams& seams) {
  ostrel::ShellBuilder builder = ostrel::shell_builder_new();

  ostrel::shell_builder_add_plugin(builder,
                                   build_plugin(ostrel::opener_plugin_builder(true), seams));

  // The notification plugin's page script is a template; its "__TEMPLATE_windows__" placeholder is
  // filled with true before the plugin is built.
  std::string notification_script = ostrel::string_replace_all(
      ostrel::notification_init_script(), "__TEMPLATE_windows__", "true");
  ostrel::shell_builder_add_plugin(
      builder,
      build_plugin(ostrel::notification_plugin_builder(std::move(notification_script)), seams));

  ostrel::shell_builder_set_setup_hook(builder, seams.setup_hook);
  ostrel::shell_builder_set_command_handler(builder, seams.command_handler);

  ostrel::ThreadBuilder thread = ostrel::thread_builder_set_stack_size(
      ostrel::thread_builder_set_name(ostrel::thread_builder_new(),
                                      std::string(kContextThreadName)),
      kContextThreadStack);

  ostrel::EmbeddedAssetTable assets = embedded_asset_table();

  auto body = seams.context_thread_body;
  auto handle = seams.spawn_context_thread(
      thread, [body, assets]() mutable { return body(std::move(assets)); });
  if (!handle) {
    ostrel::fatal_stop_with("unable to create thread with 8MiB stack", handle.error().message);
  }

  auto outcome = seams.join_context_thread(std::move(*handle));
  if (!outcome) ostrel::fatal_stop_with("failed to join on thread", outcome.error().message);

  // Any alternative but the first means the body ended without a context: the line is written and
  // std::_Exit ends the process with the fatal code, running no destructors or atexit handlers.
  if (outcome->index() != 0) {
    ostrel::stderr_line(kContextFailedLine);
    std::_Exit(ostrel::kFatalExitCode);
  }

  auto ran = ostrel::shell_builder_run(std::move(builder), std::get<0>(std::move(*outcome)),
                                       seams.runtime);
  if (!ran) ostrel::fatal_stop_with("erro ao iniciar a Pelmora", ran.error().message);
  return *ran;
}

int program_main(const StartupSeams& seams) { return run(seams); }

int process_entry(int /*argc*/, char** /*argv*/, const StartupSeams& seams) {
  int loop_exit = 0;
  // The runtime takes a callback, so the loop's code comes back through a captured reference; a
  // non-zero runtime code wins, e.g. runtime 0 and loop 3 gives 3.
  const int code = ostrel::runtime_start_main([&] { loop_exit = program_main(seams); });
  return code != 0 ? code : loop_exit;
}

}  // namespace pelmora
