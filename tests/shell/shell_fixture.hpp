#pragma once
// A small application on the headless runtime: one window "main" (and optionally more), a
// permission table built with the acl API, and a few embedded pages.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/application.hpp"
#include "ostrel/headless_runtime.hpp"
#include "ostrel/shell_builder.hpp"

namespace shelltest {

using nlohmann::json;
using namespace ostrel;

inline constexpr const char* kLocalhost3001 = "http://localhost:3001/**";

// Every key gets two grants: the shell's own content, and pages of http://localhost:3001,
// both only in the windows "main" and "second".
inline std::vector<CommandGrant> grants_for_main() {
  std::vector<CommandGrant> grants;
  CommandGrant local;
  local.origin = LocalOrigin{};
  local.window_patterns.push_back(label_pattern_compile("main").value());
  local.window_patterns.push_back(label_pattern_compile("second").value());
  grants.push_back(std::move(local));
  CommandGrant remote;
  remote.origin = RemoteOrigin{origin_pattern_compile(kLocalhost3001).value(), kLocalhost3001};
  remote.window_patterns.push_back(label_pattern_compile("main").value());
  remote.window_patterns.push_back(label_pattern_compile("second").value());
  grants.push_back(std::move(remote));
  return grants;
}

inline const std::vector<std::string>& granted_keys() {
  static const std::vector<std::string> keys = {
      "do_thing",
      "unknown_own",
      "plugin:app|version",
      "plugin:app|name",
      "plugin:app|identifier",
      "plugin:app|ostrel_version",
      "plugin:app|bundle_type",
      "plugin:app|supports_multiple_windows",
      "plugin:app|register_listener",
      "plugin:app|remove_listener",
      "plugin:app|app_show",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:resources|close",
      "plugin:notification|notify",
      "plugin:notification|request_permission",
      "plugin:notification|is_permission_granted",
      "plugin:notification|batch",
      "plugin:notification|cancel",
      "plugin:notification|check_permissions",
      "plugin:notification|create_channel",
      "plugin:notification|delete_channel",
      "plugin:notification|get_active",
      "plugin:notification|get_pending",
      "plugin:notification|list_channels",
      "plugin:notification|permission_state",
      "plugin:notification|register_action_types",
      "plugin:notification|register_listener",
      "plugin:notification|remove_active",
      "plugin:notification|show",
      "plugin:opener|open_url",
      "plugin:opener|open_path",
      "plugin:opener|reveal_item_in_dir",
      "plugin:opener|unknown",
      "plugin:tray|new",
      "plugin:demo|hello",
      "plugin:demo|unknown",
      "plugin:demo|throws",
      "plugin:demo|twice",
      "plugin:demo|later",
      "plugin:demo|refused",
      "plugin:noplugin",
  };
  return keys;
}

inline PermissionAuthority test_authority() {
  ResolvedAccess access;
  for (const auto& key : granted_keys()) access.allowed_map.emplace(key, grants_for_main());
  access.has_own_manifest = true;
  return permission_authority_new({}, std::move(access));
}

inline std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// Pages kept for the whole test process (the asset table borrows them).
struct TestPages {
  std::deque<std::vector<std::uint8_t>> streams;
  std::vector<EmbeddedAsset> assets;
  TestPages() {
    add("/index.html", "<p>index</p>");
    add("/about.html", "<p>about</p>");
    add("/docs/index.html", "<p>docs</p>");
    add("/app.js", "console.log(1)");
  }
  void add(std::string_view path, std::string_view body) {
    streams.push_back(brotli(body));
    assets.push_back(EmbeddedAsset{path, streams.back()});
  }
};

inline const TestPages& test_pages() {
  static const TestPages pages;
  return pages;
}

inline WindowDefinition window_named(std::string label, std::string title = "Demo v1") {
  WindowDefinition definition;
  definition.label = std::move(label);
  definition.title = std::move(title);
  return definition;
}

inline AppContext test_context() {
  AppContext context;
  context.config.product_name = "Demo App";
  context.config.version = "1.2.3";
  context.config.identifier = "org.example.demo";
  context.config.app.windows.push_back(window_named("main"));
  context.product_info.name = "Demo App";
  context.product_info.version = SemVer{1, 2, 3, "", ""};
  context.authority = test_authority();
  EmbeddedAssetTable table;
  table.assets = test_pages().assets;
  context.assets = std::make_unique<AssetProvider>(table);
  return context;
}

// One run of the shell on the headless runtime.
struct ShellRun {
  std::shared_ptr<HeadlessWorld> world = std::make_shared<HeadlessWorld>();
  ShellBuilder builder = shell_builder_new();
  const std::string key = builder.ipc_call_key;
  AppContext context = test_context();
  ApplicationHandle app;
  std::function<Result<void>(Application&)> hook;  // the program's setup hook, optional

  // Runs the scenario as the loop's first task; the loop then ends once the tasks that the
  // scenario queued have run.
  Result<int> run(std::function<void(HeadlessWorld&, const ApplicationHandle&)> scenario = {}) {
    shell_builder_set_setup_hook(builder, [this](Application& application) -> Result<void> {
      app = application.handle();
      return hook ? hook(application) : Result<void>();
    });
    world->on_started = [this, scenario](HeadlessWorld& w) {
      if (scenario) scenario(w, app);
      w.post([&w] { w.quit(); });
    };
    return shell_builder_run(std::move(builder), std::move(context),
                             headless_runtime_factory(world));
  }
};

// A page call from window "main" on the shell's own origin with the right key.
inline HeadlessPageCall call(std::string command, json payload = json::object(),
                             const std::string& key = {}) {
  HeadlessPageCall c;
  c.window_label = "main";
  c.command = std::move(command);
  c.payload = std::move(payload);
  if (!key.empty()) c.invoke_key = key;
  return c;
}

inline std::string error_text(const HeadlessCallOutcome& outcome) {
  if (!outcome.reply || outcome.reply->ok || !outcome.reply->value.is_string()) return "<none>";
  return outcome.reply->value.get<std::string>();
}

}  // namespace shelltest
