/*
 * Tests process_entry with seams pointing at a headless world. It checks the window opened at
 * startup, the init scripts put into it, and the exit code and stderr for each injected failure.
 * seams_on replaces the setup hook with one that does nothing and makes the world quit as soon as
 * it starts, so a run ends right after the window is created. The failure cases are death tests,
 * each expected to end its child process with code 101.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/headless_runtime.hpp"
#include "ostrel/plugin.hpp"
#include "program_fixture.hpp"

namespace pelmora_test {
namespace {

using ::testing::ExitedWithCode;

// The empty hook keeps notification setup out of these runs. Quitting from on_started ends the
// loop right after the window exists.
pelmora::StartupSeams seams_on(std::shared_ptr<ostrel::HeadlessWorld> world) {
  auto seams = pelmora::default_startup_seams(ostrel::headless_runtime_factory(world));
  seams.setup_hook = [](ostrel::Application&) { return ostrel::Result<void>(); };
  world->on_started = [](ostrel::HeadlessWorld& w) { w.quit(); };
  return seams;
}

// argc is 2 and the trailing null is not counted. The extra argument must not make startup fail,
// since the tests expect exit code 0.
int start(const pelmora::StartupSeams& seams) {
  char name[] = "pelmora-tessivo";
  char arg[] = "--anything";
  char* argv[] = {name, arg, nullptr};
  return pelmora::process_entry(2, argv, seams);
}

TEST(Startup, OpensWindowMainWithTheLauncherPageAndEndsWithTheLoop) {
  auto world = std::make_shared<ostrel::HeadlessWorld>();
  auto seams = seams_on(world);
  EXPECT_EQ(start(seams), 0);
  ASSERT_EQ(world->windows().size(), 1u);
  const auto& main = world->windows().front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title(), "Pelmora v0.1.7");
  // Pages load from the root of the shell's own content origin.
  EXPECT_EQ(main.start_url, "ostrel://localhost/");
  ASSERT_TRUE(main.definition);
  EXPECT_EQ(main.definition->width, 1200);
  EXPECT_EQ(main.definition->height, 760);
  // The bridge, the three page API scripts, then the opener's and the notification
  // plugin's own scripts.
  ASSERT_EQ(main.init_scripts.size(), 6u);
  // The bridge comes first and the page API second, which matches the order described above.
  EXPECT_NE(main.init_scripts[0].find("__OSTREL_INTERNALS__"), std::string::npos);
  EXPECT_NE(main.init_scripts[1].find("__OSTREL__"), std::string::npos);
  // The notification plugin's script went in with its switch set.
  bool switched = false;
  for (const auto& script : main.init_scripts) {
    // No script may keep the unreplaced placeholder. The notification plugin's script is
    // recognised by the word Notification.
    EXPECT_EQ(script.find("__TEMPLATE_windows__"), std::string::npos);
    if (script.find("Notification") != std::string::npos) switched = true;
  }
  EXPECT_TRUE(switched);
}

TEST(Startup, WithTheGlobalPageApiSwitchOffPagesGetNoPageGlobalObject) {
  auto world = std::make_shared<ostrel::HeadlessWorld>();
  auto seams = seams_on(world);
  // Builds the shipped configuration with only global_page_api switched off.
  seams.context_thread_body = [](ostrel::EmbeddedAssetTable table) {
    ostrel::AppConfiguration config = pelmora::configured_configuration();
    config.app.global_page_api = false;
    return pelmora::generate_app_context(table, std::move(config));
  };
  EXPECT_EQ(start(seams), 0);
  ASSERT_EQ(world->windows().size(), 1u);
  const auto& main = world->windows().front();
  // The bridge and the opener's and the notification plugin's own scripts; no page API.
  ASSERT_EQ(main.init_scripts.size(), 3u);
  EXPECT_NE(main.init_scripts[0].find("__OSTREL_INTERNALS__"), std::string::npos);
  for (const auto& script : main.init_scripts) {
    EXPECT_EQ(script.find("__OSTREL__"), std::string::npos) << script.substr(0, 200);
  }
}

// inject alters the seams inside the child process, and stderr_pattern is a regex matched against
// the child's stderr.
struct FailureCase {
  const char* name;
  std::function<void(pelmora::StartupSeams&)> inject;
  std::string stderr_pattern;
};

TEST(StartupDeathTest, EveryFailureEndsWithItsLineAndExitCode101) {
  // The threadsafe style re-runs the test binary for each death test, because the runtime and the
  // context creation use threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<FailureCase> cases = {
      {"reserved plugin name",
       [](pelmora::StartupSeams& s) { s.adjust_plugin = [](ostrel::PluginBuilder& b) { b.plugin.name = "core"; }; },
       "thread 'main' stopped at desktop/src/startup.cpp:[0-9]+:[0-9]+:\nvalid plugin: "},
      {"thread refused",
       [](pelmora::StartupSeams& s) {
         // The context thread cannot be created, so the spawn error appears inside the
         // thread-creation message.
         s.spawn_context_thread = [](const ostrel::ThreadBuilder&, std::function<ostrel::AppContext()>)
             -> ostrel::Result<ostrel::JoinHandle<ostrel::AppContext>> {
           return ostrel::make_error("Resource temporarily unavailable (os error 11)");
         };
       },
       "unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)"},
      {"join failed",
       [](pelmora::StartupSeams& s) {
         // The handle is joined first so the thread has finished, then an error is returned as if
         // the join had failed.
         s.join_context_thread = [](ostrel::JoinHandle<ostrel::AppContext> h)
             -> ostrel::Result<ostrel::ThreadOutcome<ostrel::AppContext>> {
           (void)std::move(h).join();
           return ostrel::make_error("Invalid argument (os error 22)");
         };
       },
       "failed to join on thread: Invalid argument \\(os error 22\\)"},
      {"context failed",
       [](pelmora::StartupSeams& s) {
         // A fatal stop inside the context thread prints that thread's name, followed by a second
         // line about context creation.
         s.context_thread_body = [](ostrel::EmbeddedAssetTable) -> ostrel::AppContext {
           ostrel::fatal_stop_with("called `Result::unwrap()` on an `Err` value", "bad version");
         };
       },
       "thread 'ostrel generated context creator' stopped at .*bad version\n"
       "the generated Ostrel `Context` panicked during creation\n"},
      {"application not built",
       [](pelmora::StartupSeams& s) {
         // The plugin's setup fails, so the application is never built and the error appears
         // behind the start prefix.
         s.adjust_plugin = [](ostrel::PluginBuilder& b) {
           ostrel::plugin_builder_set_setup(b, [](ostrel::Application&, const nlohmann::json&) {
             return ostrel::Result<void>(ostrel::make_error("plugin set-up failed"));
           });
         };
       },
       "erro ao iniciar a Pelmora: .*plugin set-up failed"},
      {"runtime cannot start",
       [](pelmora::StartupSeams& s) {
         // A separate world is used whose start fails. The trailing $ in the pattern requires that
         // line to be the last one.
         auto world = std::make_shared<ostrel::HeadlessWorld>();
         world->fail_start = "failed to initialise GTK (no display?)";
         s.runtime = ostrel::headless_runtime_factory(world);
       },
       "thread 'main' stopped at desktop/src/startup.cpp:[0-9]+:[0-9]+:\n"
       "erro ao iniciar a Pelmora: failed to initialise GTK \\(no display\\?\\)\n$"},
      {"setup hook error",
       [](pelmora::StartupSeams& s) {
         // An error returned by the setup hook is reported with its own prefix.
         s.setup_hook = [](ostrel::Application&) {
           return ostrel::Result<void>(ostrel::make_error("hook broke"));
         };
       },
       "Failed to setup app: hook broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh world and fresh seams in the child. std::exit passes on whatever
    // start returns, so the case passes whether the failure stops the process itself or start
    // returns 101.
    EXPECT_EXIT(
        {
          auto world = std::make_shared<ostrel::HeadlessWorld>();
          auto seams = seams_on(world);
          c.inject(seams);
          std::exit(start(seams));
        },
        ExitedWithCode(101), c.stderr_pattern);
  }
}

}  // namespace
}  // namespace pelmora_test
