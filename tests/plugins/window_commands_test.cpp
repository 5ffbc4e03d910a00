// The window and page-view plugins, through page calls on the headless runtime.

#include <gtest/gtest.h>

#include <set>

#include "ostrel/plugins/window.hpp"
#include "ostrel/shell_builder.hpp"
#include "plugins_fixture.hpp"

namespace pluginstest {
namespace {

// One monitor at the origin, 1920 by 1080 at scale 1, whose work area equals its bounds; the
// queries below expect it as the current, primary and only available monitor, and as the monitor
// under points that lie inside it.
const json kMonitor = {{"name", "headless"},
                       {"position", {{"x", 0}, {"y", 0}}},
                       {"size", {{"width", 1920}, {"height", 1080}}},
                       {"workArea", {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1080}}}}},
                       {"scaleFactor", 1.0}};

// Every command granted to pages reaches a handler of its plugin, whatever the arguments;
// only the ones that this shell leaves out are unknown.
TEST(CorePlugins, EveryGrantedCommandHasAHandler) {
  // Each granted key is called with an empty object, so commands that need arguments fail on those
  // arguments; such a failure still shows that a handler was reached, since only the exact
  // not-found text counts as unknown.
  run_shell([](Page& page) {
    const std::set<std::string> unknown = {"plugin:webview|internal_toggle_devtools", "plugin:window|close",
                                           "plugin:window|hide"};
    int answered = 0;
    for (const auto& key : granted_keys()) {
      // The command name after the plugin prefix, as the not-found text quotes it:
      // "plugin:window|close" gives "close".
      const std::string bare = key.substr(key.find('|') + 1);
      auto reply = page.call(key, json::object());
      const bool not_found = !reply.ok && reply.value == "Command " + bare + " not found";
      // Exactly the three keys in `unknown` must come back not found, and every other granted key
      // must reach a handler.
      EXPECT_EQ(not_found, unknown.count(key) == 1) << key << ": " << reply.value.dump();
      answered += not_found ? 0 : 1;
    }
    // Every granted key but the three unknown ones counts once, so this total fails if the granted
    // list grows or shrinks.
    EXPECT_EQ(answered, 8 + 1 + 3 + 33 + 5 + 22);
  });
}

TEST(WindowPlugin, AnswersEveryQuery) {
  run_shell([](Page& page) {
    // Marking main active is what lets is_focused answer true for main and false for second in the
    // table below.
    page.world().set_active("main", true);
    const json size = {{"width", 1200}, {"height", 760}};
    const json origin = {{"x", 0}, {"y", 0}};
    // Each case names a command, its arguments and the value it must answer. A missing or null
    // label falls back to the calling window, here main. The monitor_from_point cases show that
    // the right edge is exclusive: x 1920 finds nothing, while y 1079.5 still lies inside.
    const std::vector<AnswerCase> cases = {
        {"get_all_windows", json::object(), {"main", "second"}},
        {"title", json::object(), "Main title"},
        {"title", {{"label", "second"}}, "Second title"},
        {"title", {{"label", nullptr}}, "Main title"},
        {"theme", json::object(), nullptr},
        {"scale_factor", json::object(), 1.0},
        {"inner_position", json::object(), origin},
        {"outer_position", json::object(), origin},
        {"inner_size", json::object(), size},
        {"outer_size", {{"label", "second"}}, size},
        {"is_focused", json::object(), true},
        {"is_focused", {{"label", "second"}}, false},
        {"is_minimized", json::object(), false},
        {"is_maximized", json::object(), false},
        {"is_fullscreen", json::object(), false},
        {"is_decorated", json::object(), true},
        {"is_resizable", json::object(), true},
        {"is_maximizable", json::object(), true},
        {"is_minimizable", json::object(), true},
        {"is_closable", json::object(), true},
        {"is_visible", json::object(), true},
        {"is_enabled", json::object(), true},
        {"is_always_on_top", json::object(), false},
        {"current_monitor", json::object(), kMonitor},
        {"primary_monitor", json::object(), kMonitor},
        {"available_monitors", json::object(), json::array({kMonitor})},
        {"monitor_from_point", {{"x", 100}, {"y", 1079.5}}, kMonitor},
        {"monitor_from_point", {{"x", 1920}, {"y", 0}}, nullptr},
        {"monitor_from_point", {{"x", -1}, {"y", 5}}, nullptr},
        {"cursor_position", json::object(), origin},
        {"activity_name", json::object(), nullptr},
        {"scene_identifier", json::object(), nullptr},
    };
    page.expect_answers("window", cases);

    // This comes after the table, whose answers expect both windows in their starting state.
    page.world().set_minimized("second", true);
    EXPECT_EQ(page.ok("plugin:window|is_minimized", {{"label", "second"}}), true);
    // Asked from the second window, the default is that window.
    EXPECT_EQ(page.ok("plugin:window|title", json::object(), "second"), "Second title");
  });
}

TEST(WindowPlugin, ChangesTheWindow) {
  run_shell([](Page& page) {
    // set_title answers null, and the new title, non-ASCII included, is then seen both on the
    // world's window and through the title query.
    EXPECT_EQ(page.ok("plugin:window|set_title", {{"value", "Novo título"}}), nullptr);
    EXPECT_EQ(page.world().window("main")->title(), "Novo título");
    EXPECT_EQ(page.ok("plugin:window|title"), "Novo título");
    // An empty title is accepted, not refused as a missing value.
    EXPECT_EQ(page.ok("plugin:window|set_title", {{"label", "second"}, {"value", ""}}), nullptr);
    EXPECT_EQ(page.world().window("second")->title(), "");

    EXPECT_EQ(page.ok("plugin:window|show"), nullptr);
    EXPECT_EQ(page.ok("plugin:window|set_focus"), nullptr);
    EXPECT_EQ(page.ok("plugin:window|unminimize"), nullptr);
    EXPECT_EQ(page.ok("plugin:window|internal_toggle_maximize"), nullptr);
    // Argument-free actions on main are recorded in call order, one entry each.
    EXPECT_EQ(page.world().window("main")->actions,
              (std::vector<WindowAction>{WindowAction::Show, WindowAction::SetFocus, WindowAction::Unminimize,
                                         WindowAction::InternalToggleMaximize}));
    EXPECT_EQ(page.ok("plugin:window|show", {{"label", "second"}}), nullptr);
    EXPECT_EQ(page.world().window("second")->actions, std::vector<WindowAction>{WindowAction::Show});

    // 1 critical, 2 informational, null withdraws.
    EXPECT_EQ(page.ok("plugin:window|request_user_attention", {{"value", kUserAttentionCritical}}), nullptr);
    EXPECT_EQ(page.ok("plugin:window|request_user_attention", {{"value", kUserAttentionInformational}}), nullptr);
    EXPECT_EQ(page.ok("plugin:window|request_user_attention", {{"value", nullptr}}), nullptr);
    EXPECT_EQ(page.ok("plugin:window|request_user_attention"), nullptr);
    // Each request appends one entry, and a call with no value records the same nullopt as an
    // explicit null.
    EXPECT_EQ(page.world().window("main")->attention,
              (std::vector<std::optional<AttentionLevel>>{AttentionLevel::Critical, AttentionLevel::Informational,
                                                          std::nullopt, std::nullopt}));
  });
}

TEST(WindowPlugin, BadArgumentsAreClearErrors) {
  run_shell([](Page& page) {
    // Argument errors name the argument and the command, then what was received and what was
    // expected. request_user_attention takes only the integers 1 and 2 or null, so the float 1.0
    // and the string are refused just like 3.
    const std::vector<ErrorCase> cases = {
        {"title", {{"label", "nowhere"}}, "window not found"},
        {"set_focus", {{"label", "nowhere"}}, "window not found"},
        {"title", {{"label", 7}}, "invalid args `label` for command `title`: invalid type: integer `7`, expected a string"},
        {"set_title", json::object(),
         "invalid args `value` for command `set_title`: command set_title missing required key value"},
        {"set_title", {{"value", false}},
         "invalid args `value` for command `set_title`: invalid type: boolean `false`, expected a string"},
        {"monitor_from_point", {{"x", 1}},
         "invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key y"},
        {"request_user_attention", {{"value", 3}},
         "invalid args `value` for command `request_user_attention`: invalid type: integer `3`, expected 1 "
         "(critical), 2 (informational) or null"},
        {"request_user_attention", {{"value", "Critical"}},
         "invalid args `value` for command `request_user_attention`: invalid type: string \"Critical\", expected 1 "
         "(critical), 2 (informational) or null"},
        {"request_user_attention", {{"value", 1.0}},
         "invalid args `value` for command `request_user_attention`: invalid type: floating point `1.0`, expected 1 "
         "(critical), 2 (informational) or null"},
        {"close", json::object(), "Command close not found"},
        {"hide", json::object(), "Command hide not found"},
    };
    page.expect_errors("window", cases);
    // Nothing happened to the window.
    EXPECT_TRUE(page.world().window("main")->actions.empty());
    EXPECT_TRUE(page.world().window("main")->attention.empty());
    // titles keeps only its starting entry, so neither refused set_title recorded a title.
    EXPECT_EQ(page.world().window("main")->titles.size(), 1u);
  });
}

// Built by hand rather than through run_shell, because the window config has to change before the
// shell starts.
TEST(WindowPlugin, ToggleMaximizeLeavesAFixedSizeWindowAlone) {
  auto world = std::make_shared<HeadlessWorld>();
  auto builder = shell_builder_new();
  // The call key is copied before the builder is moved into shell_builder_run; the callback
  // captures this copy by reference, and the copy outlives the run.
  const std::string key = builder.ipc_call_key;
  auto context = test_context();
  context.config.app.windows[1].resizable = false;
  world->on_started = [&](HeadlessWorld& w) {
    Page page(w, key);
    // Toggling maximize on the fixed-size window still answers null but records no action.
    EXPECT_EQ(page.ok("plugin:window|internal_toggle_maximize", {{"label", "second"}}), nullptr);
    EXPECT_TRUE(w.window("second")->actions.empty());
    // quit ends the headless run once the checks are done.
    w.quit();
  };
  ASSERT_TRUE(shell_builder_run(std::move(builder), std::move(context), headless_runtime_factory(world)));
}

TEST(WindowPlugin, ClosedWindowIsNotFound) {
  run_shell([](Page& page) {
    // drain follows the close and comes before any query, so the lookups below see the window
    // already gone.
    page.world().close_window("second");
    page.world().drain();
    EXPECT_EQ(page.error("plugin:window|title", {{"label", "second"}}), "window not found");
    EXPECT_EQ(page.ok("plugin:window|get_all_windows"), json::array({"main"}));
  });
}

TEST(WebviewPlugin, AnswersItsThreeQueries) {
  run_shell([](Page& page) {
    // Each window has one webview with the same label, and the webview size matches the window
    // size used in the window tests.
    EXPECT_EQ(page.ok("plugin:webview|get_all_webviews"),
              json::parse(R"([{"label":"main","windowLabel":"main"},{"label":"second","windowLabel":"second"}])"));
    EXPECT_EQ(page.ok("plugin:webview|webview_position"), json::parse(R"({"x":0,"y":0})"));
    EXPECT_EQ(page.ok("plugin:webview|webview_size", {{"label", "second"}}),
              json::parse(R"({"width":1200,"height":760})"));
    EXPECT_EQ(page.error("plugin:webview|webview_size", {{"label", "elsewhere"}}), "webview not found");
    // internal_toggle_devtools is not found whether or not a label is given, as among the unknown
    // keys of the first test.
    EXPECT_EQ(page.error("plugin:webview|internal_toggle_devtools"), "Command internal_toggle_devtools not found");
    EXPECT_EQ(page.error("plugin:webview|internal_toggle_devtools", {{"label", "main"}}),
              "Command internal_toggle_devtools not found");
  });
}

}  // namespace
}  // namespace pluginstest
