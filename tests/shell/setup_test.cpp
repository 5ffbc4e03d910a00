// Building and starting the application: plugin set-up, windows, page scripts, the hook.

#include <gtest/gtest.h>

#include <set>

#include "app_shared.hpp"
#include "ostrel/app_state.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/windows.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

TEST(ShellInvokeKey, TwentyCharactersOfZ85FreshEachRun) {
  // The Z85 reference vector.
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Checks the encoder against the published Z85 test vector.
  EXPECT_EQ(detail::z85_encode(hello, sizeof hello), "HelloWorld");

  // This is the 85-character Z85 alphabet. Twenty characters of it encode 16 bytes, at 5
  // characters per 4 bytes.
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    // Each new builder makes its own key. Eight keys that are all distinct show that a key is not
    // reused between runs.
    const std::string key = shell_builder_new().ipc_call_key;
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(ShellPluginBuilder, RefusesTheReservedNames) {
  for (const char* name : {"core", "__OSTREL_CHANNEL__", ""}) {
    SCOPED_TRACE(name);
    // The reserved names, and the empty name, fail when the plugin is built, not when it is added.
    EXPECT_FALSE(plugin_builder_build(plugin_builder_new(name)));
  }
  EXPECT_EQ(plugin_builder_build(plugin_builder_new("core")).error().message,
            "plugin name `core` is reserved by the shell");
  auto built = plugin_builder_build(plugin_builder_new("things"));
  ASSERT_TRUE(built);
  // A built plugin with no handler set gets a default handler that returns false for any call,
  // even a default-constructed one.
  CommandCall unused;
  EXPECT_FALSE(built->handler(unused));  // the default handler knows no command
}

TEST(ShellSetup, OrderOfStart) {
  ShellRun run;
  std::vector<std::string> order;
  // Each probe plugin's set-up records its name, whether the loop is already running, and its
  // config when that is not null. It also checks that no main window exists yet.
  auto probe = [&](std::string name) {
    auto b = plugin_builder_new(name);
    plugin_builder_set_setup(b, [&order, &run, name](Application& app, const json& config) -> Result<void> {
      order.push_back("setup " + name + (run.world->started() ? " (loop running)" : "") +
                      (config.is_null() ? "" : " " + config.dump()));
      EXPECT_FALSE(shell_find_window(app.handle(), "main"));
      return {};
    });
    return plugin_builder_build(std::move(b)).value();
  };
  shell_builder_add_plugin(run.builder, probe("first"));
  shell_builder_add_plugin(run.builder, probe("second"));
  // Only "second" has a config entry, so "first" gets a null config.
  run.context.config.plugins["second"] = json{{"on", true}};
  auto hidden = window_named("hidden");
  // Setting create to false means this window is not made at start.
  hidden.create = false;
  run.context.config.app.windows.push_back(hidden);
  run.hook = [&](Application& app) -> Result<void> {
    order.push_back(std::string("hook, main ") +
                    (shell_find_window(app.handle(), "main") ? "exists" : "missing"));
    return {};
  };
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    order.push_back("first task");
    // A menu event after start must not add a second hook entry to the order.
    w.menu_event("main", "item");  // later events do not run the hook again
  }));
  // The plugin set-ups run in the order the plugins were added, before the loop and before any
  // window exists. The hook runs once main exists, and only then does the first task run.
  EXPECT_EQ(order, (std::vector<std::string>{"setup first", "setup second {\"on\":true}",
                                             "hook, main exists", "first task"}));
  // Only main was created, because the hidden window was skipped.
  ASSERT_EQ(run.world->windows().size(), 1u);
  EXPECT_EQ(run.world->windows()[0].label, "main");
  EXPECT_EQ(run.world->windows()[0].webview_label, "main");
  EXPECT_TRUE(run.world->windows()[0].definition.has_value());
}

TEST(ShellSetup, WindowsCarryTheConfiguredIdentifierAsTheirIdentity) {
  ShellRun run;
  // The configured identifier becomes each created window's application_id.
  run.context.config.identifier = "net.example.other-program";
  ASSERT_TRUE(run.run());
  ASSERT_EQ(run.world->windows().size(), 1u);
  EXPECT_EQ(run.world->windows()[0].application_id, "net.example.other-program");
}

// A plugin whose set-up fails, or a runtime whose loop cannot start: the run answers that
// error, and no window is made and no setup hook runs.
TEST(ShellSetup, AFailureBeforeTheLoopFailsTheRun) {
  struct Case {
    const char* name;
    std::function<void(ShellRun&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"a plugin's set-up",
       [](ShellRun& run) {
         auto b = plugin_builder_new("broken");
         plugin_builder_set_setup(b, [](Application&, const json&) -> Result<void> {
           return make_error("no device");
         });
         shell_builder_add_plugin(run.builder, plugin_builder_build(std::move(b)).value());
       },
       "no device"},
      {"the runtime's loop",
       [](ShellRun& run) { run.world->fail_start = "failed to initialise GTK (no display?)"; },
       "failed to initialise GTK (no display?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run;
    c.arrange(run);
    bool hook_ran = false;
    run.hook = [&](Application&) -> Result<void> {
      hook_ran = true;
      return {};
    };
    auto result = run.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
    // A failure before the loop leaves nothing running, no windows made, and the hook not run.
    EXPECT_FALSE(run.world->started());
    EXPECT_TRUE(run.world->windows().empty());
    EXPECT_FALSE(hook_ran);
  }
}

TEST(ShellSetup, AProgramPluginMayNotTakeACoreName) {
  ShellRun run;
  // The build succeeds because "app" is not reserved at build time. The clash with the core plugin
  // named "app" shows up only when the run registers its plugins.
  shell_builder_add_plugin(run.builder, plugin_builder_build(plugin_builder_new("app")).value());
  auto result = run.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "plugin `app` is registered twice");
}

// Failures after set-up has passed the plugins are not returned. Hook errors, window creation
// errors and duplicate labels all raise FatalStop with the prefix "Failed to setup app: ", and the
// message is also written to stderr.
TEST(ShellSetup, FailuresAtStartAreFatal) {
  struct Case {
    std::string name;
    std::function<void(ShellRun&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"hook error",
       [](ShellRun& r) { r.hook = [](Application&) -> Result<void> { return make_error("boom"); }; },
       "Failed to setup app: boom"},
      {"window creation",
       [](ShellRun& r) { r.world->fail_window_creation = "no display"; },
       "Failed to setup app: no display"},
      {"duplicate label",
       [](ShellRun& r) { r.context.config.app.windows.push_back(window_named("main")); },
       "Failed to setup app: a window with label `main` already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run;
    c.arrange(run);
    testing::internal::CaptureStderr();
    try {
      (void)run.run();
      ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& stop) {
      EXPECT_EQ(stop.message, c.message);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
  }
}

TEST(ShellSetup, AnInvalidWindowLabelIsFatalWithTheValidatorsText) {
  ShellRun run;
  run.context.config.app.windows[0].label = "bad label!";
  // The expected text comes from window_label_validate itself, so the test follows whatever
  // wording the validator uses.
  const auto expected = window_label_validate("bad label!");
  ASSERT_FALSE(expected);
  testing::internal::CaptureStderr();
  try {
    (void)run.run();
    ADD_FAILURE() << "no fatal stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.message, "Failed to setup app: " + expected.error().message);
  }
  testing::internal::GetCapturedStderr();
}

TEST(ShellSetup, PageScriptsAndStartAddresses) {
  ShellRun run;
  // The placeholders in the bridge script are replaced with quoted string literals of the key, the
  // window label and the webview label.
  shell_builder_set_bridge_script(
      run.builder, "bridge(__OSTREL_INVOKE_KEY__, __OSTREL_WINDOW_LABEL__, __OSTREL_WEBVIEW_LABEL__)");
  run.context.page_api_scripts = std::vector<std::string_view>{"api1", "api2"};
  run.context.config.app.security.freeze_prototype = true;
  auto scripted = [](std::string name, std::string script) {
    auto b = plugin_builder_new(std::move(name));
    plugin_builder_set_page_script(b, std::move(script));
    return plugin_builder_build(std::move(b)).value();
  };
  shell_builder_add_plugin(run.builder, scripted("p1", "plugin1"));
  // A plugin with an empty page script adds nothing to the init scripts.
  shell_builder_add_plugin(run.builder, scripted("p2", ""));
  shell_builder_add_plugin(run.builder, scripted("p3", "plugin3"));
  auto page = window_named("page");
  page.url = WindowUrl{WindowUrl::Kind::App, "sub/page.html"};
  auto remote = window_named("remote");
  remote.url = WindowUrl{WindowUrl::Kind::External, "http://localhost:3001/start"};
  run.context.config.app.windows.push_back(page);
  run.context.config.app.windows.push_back(remote);
  ASSERT_TRUE(run.run());

  const HeadlessWindow& main = *run.world->window("main");
  EXPECT_EQ(main.start_url, "ostrel://localhost/");
  // The init scripts come in a fixed order: the bridge, then the page API scripts, then the plugin
  // scripts in the order the plugins were added, then the prototype freeze because
  // freeze_prototype is set.
  EXPECT_EQ(main.init_scripts,
            (std::vector<std::string>{"bridge(\"" + run.key + "\", \"main\", \"main\")", "api1",
                                      "api2", "plugin1", "plugin3",
                                      "Object.freeze(Object.prototype)"}));
  EXPECT_EQ(run.world->window("page")->start_url, "ostrel://localhost/sub/page.html");
  EXPECT_EQ(run.world->window("page")->init_scripts[0],
            "bridge(\"" + run.key + "\", \"page\", \"page\")");
  EXPECT_EQ(run.world->window("remote")->start_url, "http://localhost:3001/start");
}

TEST(ShellSetup, NoPageApiScriptsWhenTheListIsEmptyOrAbsent) {
  // An empty list and an unset list both leave the bridge as the only init script.
  for (bool present : {false, true}) {
    ShellRun run;
    shell_builder_set_bridge_script(run.builder, "bridge");
    if (present) run.context.page_api_scripts = std::vector<std::string_view>{};
    ASSERT_TRUE(run.run());
    EXPECT_EQ(run.world->window("main")->init_scripts, std::vector<std::string>{"bridge"});
  }
}

TEST(ShellSetup, TheDefaultBridgeCarriesTheKeyAsAStringLiteral) {
  ShellRun run;
  ASSERT_TRUE(run.run());
  const auto& scripts = run.world->window("main")->init_scripts;
  ASSERT_FALSE(scripts.empty());
  // The key appears in quotes, and no placeholder is left in the default bridge.
  EXPECT_NE(scripts[0].find("\"" + run.key + "\""), std::string::npos);
  EXPECT_EQ(scripts[0].find("__OSTREL_INVOKE_KEY__"), std::string::npos);
  EXPECT_EQ(scripts[0].find("__OSTREL_WINDOW_LABEL__"), std::string::npos);
}

TEST(ShellPluginState, RegistryLookups) {
  ShellRun run;
  struct Counter {
    int value = 0;
  };
  struct Missing {};
  ASSERT_TRUE(run.run([&](HeadlessWorld&, const ApplicationHandle& app) {
    EXPECT_FALSE(app_state_get<Counter>(app));
    EXPECT_TRUE(app_state_register(app, Counter{5}));
    // Registering the same type a second time returns false and keeps the first value.
    EXPECT_FALSE(app_state_register(app, Counter{6}));  // the first stays
    // A value that has been registered can also be read from another thread.
    std::thread([&] { EXPECT_EQ(app_state_get<Counter>(app)->value, 5); }).join();
    testing::internal::CaptureStderr();
    try {
      // Requiring a type that was never registered raises FatalStop, with a message that names the
      // type.
      app_state_require<Missing>(app);
      ADD_FAILURE() << "no fatal stop";
    } catch (const FatalStop& stop) {
      EXPECT_NE(stop.message.find("Missing"), std::string::npos) << stop.message;
      EXPECT_NE(stop.message.find("before it was registered"), std::string::npos);
    }
    testing::internal::GetCapturedStderr();
  }));
}

}  // namespace
}  // namespace shelltest
