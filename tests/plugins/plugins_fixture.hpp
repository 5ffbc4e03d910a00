#pragma once
// The shell on the headless runtime with two windows, "main" and "second", whose pages may
// call every command of the core plugins under test; page calls answered in place.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/headless_runtime.hpp"
#include "ostrel/shell_builder.hpp"

#include "../local_grants.hpp"

namespace pluginstest {

using nlohmann::json;
using namespace ostrel;

inline const std::vector<std::string>& granted_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    auto area = [&](const char* name, std::vector<const char*> commands) {
      for (const char* c : commands) k.push_back(std::string("plugin:") + name + "|" + c);
    };
    area("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"});
    area("resources", {"close"});
    area("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    area("window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                    "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier",
                    "set_focus", "set_title", "show", "theme", "title", "unminimize",
                    // not granted to pages: granted here to show that no handler answers them
                    "close", "hide"});
    area("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    area("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                  "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"});
    return k;
  }();
  return keys;
}

inline WindowDefinition window_named(std::string label, std::string title) {
  WindowDefinition d;
  d.label = std::move(label);
  d.title = std::move(title);
  d.width = 1200;
  d.height = 760;
  return d;
}

inline AppContext test_context() {
  AppContext context;
  context.config.product_name = "Demo App";
  context.config.version = "1.2.3";
  context.config.identifier = "org.example.demo";
  context.config.app.windows.push_back(window_named("main", "Main title"));
  context.config.app.windows.push_back(window_named("second", "Second title"));
  context.product_info.name = "Demo App";
  context.product_info.version = SemVer{1, 2, 3, "", ""};
  context.authority = local_grants(granted_keys());
  context.assets = std::make_unique<AssetProvider>(EmbeddedAssetTable{});
  return context;
}

// A row of a table of calls of one plugin's commands: the command (without the plugin's
// prefix), its arguments, and the answer of a call that must succeed or the error text of
// one that must fail.
struct AnswerCase {
  std::string command;
  json args;
  json expected;
};
struct ErrorCase {
  std::string command;
  json args;
  std::string error;
};

// One run of the shell; `scenario` runs inside the loop with a Page to call from.
class Page {
 public:
  Page(HeadlessWorld& world, std::string key) : world_(world), key_(std::move(key)) {}

  // The whole outcome of a call from `window`.
  PageReply call(const std::string& command, json args = json::object(), const std::string& window = "main") {
    HeadlessPageCall c;
    c.window_label = window;
    c.command = command;
    c.payload = std::move(args);
    c.invoke_key = key_;
    auto outcome = world_.page_call(std::move(c));
    world_.drain();
    EXPECT_EQ(outcome->replies, 1) << command;
    if (!outcome->reply) return PageReply{false, "<no answer>"};
    return *outcome->reply;
  }
  // The answer of a call that must succeed.
  json ok(const std::string& command, json args = json::object(), const std::string& window = "main") {
    auto reply = call(command, std::move(args), window);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
    return reply.value;
  }
  // The error text of a call that must fail.
  std::string error(const std::string& command, json args = json::object(), const std::string& window = "main") {
    auto reply = call(command, std::move(args), window);
    EXPECT_FALSE(reply.ok) << command << " answered " << reply.value.dump();
    return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  }
  // Calls "plugin:<plugin>|<command>" of each row from window "main".
  void expect_answers(std::string_view plugin, const std::vector<AnswerCase>& cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(ok(command_key(plugin, c.command), c.args), c.expected) << c.command << " " << c.args;
    }
  }
  void expect_errors(std::string_view plugin, const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(error(command_key(plugin, c.command), c.args), c.error) << c.command << " " << c.args;
    }
  }
  HeadlessWorld& world() { return world_; }

 private:
  static std::string command_key(std::string_view plugin, const std::string& command) {
    return "plugin:" + std::string(plugin) + "|" + command;
  }

  HeadlessWorld& world_;
  std::string key_;
};

inline void run_shell(const std::function<void(Page&)>& scenario) {
  auto world = std::make_shared<HeadlessWorld>();
  auto builder = shell_builder_new();
  Page* page_ptr = nullptr;
  Page page(*world, builder.ipc_call_key);
  page_ptr = &page;
  world->on_started = [&, page_ptr](HeadlessWorld& w) {
    scenario(*page_ptr);
    w.quit();
  };
  auto result = shell_builder_run(std::move(builder), test_context(), headless_runtime_factory(world));
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(world->started());
}

}  // namespace pluginstest
