// The program's permission tables, as built from desktop/config/permissions/.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ostrel/acl.hpp"
#include "pelmora/config.hpp"
#include "permission_tables.hpp"

namespace pelmora {
namespace {

using ostrel::CallerOrigin;
using ostrel::CommandGrant;
using ostrel::LocalOrigin;
using ostrel::RemoteOrigin;

const ostrel::PermissionAuthority& authority() {
  static const ostrel::PermissionAuthority instance =
      ostrel::permission_authority_new(build_manifest_map(), build_resolved_access());
  return instance;
}

const ostrel::Url& own_origin() {
  static const ostrel::Url url = *ostrel::url_parse("ostrel://localhost");
  return url;
}

std::string port_text() { return std::to_string(config::kOperatorPort); }
std::string lan_pattern() { return "http://" + std::string(config::kLanAddress) + ":" + port_text() + "/**"; }
std::string localhost_pattern() { return "http://localhost:" + port_text() + "/**"; }
std::string loopback_pattern() { return "http://127.0.0.1:" + port_text() + "/**"; }
std::string public_pattern() { return "https://" + std::string(config::kPublicHost) + "/**"; }

// --- manifests -------------------------------------------------------------------------

TEST(Manifests, KeysCountsAndDefaultSets) {
  const struct {
    const char* key;
    std::size_t definitions;
    int default_members;  // -1: no default set
  } expected[] = {
      {"__app-acl__", 1, -1},   {"core", 0, 9},         {"core:app", 30, 8},     {"core:event", 8, 4},
      {"core:image", 10, 5},    {"core:menu", 44, 22},  {"core:path", 16, 8},    {"core:resources", 2, 1},
      {"core:tray", 24, 12},    {"core:webview", 36, 4}, {"core:window", 156, 28}, {"notification", 32, 16},
      {"opener", 7, 3},
  };
  const auto& map = authority().manifests();
  ASSERT_EQ(map.size(), 13u);
  std::size_t i = 0, total = 0;
  for (const auto& [key, manifest] : map) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key, expected[i].key);
    EXPECT_EQ(manifest.definitions.size(), expected[i].definitions);
    total += manifest.definitions.size();
    if (expected[i].default_members < 0) {
      EXPECT_FALSE(manifest.default_set);
    } else {
      ASSERT_TRUE(manifest.default_set);
      EXPECT_EQ(manifest.default_set->identifier, "default");
      EXPECT_EQ(manifest.default_set->description, "");
      EXPECT_EQ(manifest.default_set->members.size(), static_cast<std::size_t>(expected[i].default_members));
    }
    EXPECT_TRUE(manifest.sets.empty());
    EXPECT_FALSE(manifest.scope_schema);
    ++i;
  }
  EXPECT_EQ(total, 366u);
}

TEST(Manifests, DefinitionsFollowTheAllowDenyRule) {
  for (const auto& [key, manifest] : authority().manifests()) {
    if (key == "__app-acl__" || key == "core") continue;
    SCOPED_TRACE(key);
    bool deny_seen = false;
    for (const auto& [id, d] : manifest.definitions) {
      SCOPED_TRACE(id);
      EXPECT_EQ(d.identifier, id);
      EXPECT_FALSE(d.revision);
      EXPECT_FALSE(d.description);
      EXPECT_FALSE(d.denied_scope);
      EXPECT_FALSE(d.target_platforms);
      if (key == "opener" && id == "allow-default-urls") continue;
      EXPECT_FALSE(d.allowed_scope);
      const bool allow = id.starts_with("allow-");
      EXPECT_TRUE(allow || id.starts_with("deny-"));
      EXPECT_FALSE(allow && deny_seen) << "an allow- definition after a deny- one";
      deny_seen = deny_seen || !allow;
      const auto& commands = allow ? d.allowed_commands : d.denied_commands;
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_TRUE((allow ? d.denied_commands : d.allowed_commands).empty());
      std::string hyphenated = commands[0];
      std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphenated);
      // The opposite definition exists.
      EXPECT_TRUE(manifest.definitions.contains((allow ? "deny-" : "allow-") + hyphenated));
    }
    // Default sets list allow- identifiers of their own manifest.
    for (const auto& member : manifest.default_set->members) {
      EXPECT_TRUE(member.starts_with("allow-") && manifest.definitions.contains(member)) << member;
    }
  }
}

TEST(Manifests, SpecialEntries) {
  const auto& map = authority().manifests();
  const auto& app = map.at("__app-acl__");
  ASSERT_EQ(app.definitions.size(), 1u);
  const auto& alert = app.definitions.at("allow-trigger-message-alert");
  EXPECT_EQ(alert.allowed_commands, std::vector<std::string>{"trigger_message_alert"});
  EXPECT_TRUE(alert.denied_commands.empty());
  EXPECT_FALSE(alert.allowed_scope);

  EXPECT_EQ(map.at("core").default_set->members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));

  const auto& urls = map.at("opener").definitions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.allowed_scope);
  EXPECT_EQ(nlohmann::json(*urls.allowed_scope),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_FALSE(urls.denied_scope);
  EXPECT_EQ(map.at("opener").default_set->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));

  // Default sets keep their own order.
  EXPECT_EQ(map.at("core:app").default_set->members.front(), "allow-version");
  EXPECT_EQ(map.at("core:window").default_set->members.front(), "allow-get-all-windows");
  EXPECT_EQ(map.at("core:window").default_set->members.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(map.at("notification").default_set->members.front(), "allow-is-permission-granted");
  EXPECT_EQ(map.at("core:app").definitions.begin()->first, "allow-app-hide");
  EXPECT_EQ(map.at("core:app").definitions.rbegin()->first, "deny-version");
  EXPECT_EQ(map.at("core:menu").definitions.begin()->first, "allow-append");
  EXPECT_EQ(map.at("core:menu").definitions.rbegin()->first, "deny-text");

  // Nothing names the program's other command.
  for (const auto& [key, manifest] : map) {
    for (const auto& [id, d] : manifest.definitions) {
      for (const auto* list : {&d.allowed_commands, &d.denied_commands}) {
        EXPECT_EQ(std::count(list->begin(), list->end(), "request_native_notification_permission"), 0);
      }
    }
  }
}

// --- the allowed-command map -------------------------------------------------------------

std::vector<std::string> expected_keys() {
  const std::pair<const char*, std::vector<const char*>> areas[] = {
      {"app",
       {"bundle_type", "identifier", "name", "ostrel_version", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier",
        "set_focus", "set_title", "show", "theme", "title", "unminimize"}},
  };
  std::vector<std::string> keys;
  for (const auto& [area, commands] : areas) {
    for (const char* command : commands) keys.push_back(std::string("plugin:") + area + "|" + command);
  }
  keys.push_back("trigger_message_alert");
  return keys;
}

const std::vector<std::string> kDoubleKeys = {
    "plugin:notification|check_permissions", "plugin:notification|is_permission_granted",
    "plugin:notification|notify",            "plugin:notification|permission_state",
    "plugin:notification|request_permission", "plugin:window|is_focused",
    "plugin:window|is_minimized",
};

bool is_double(const std::string& key) {
  return std::find(kDoubleKeys.begin(), kDoubleKeys.end(), key) != kDoubleKeys.end();
}

// A grant list as "L" for the shell's own content and the pattern text for a remote origin.
std::vector<std::string> describe(const std::vector<CommandGrant>& grants) {
  std::vector<std::string> out;
  for (const auto& g : grants) {
    out.push_back(std::holds_alternative<LocalOrigin>(g.origin) ? "L" : std::get<RemoteOrigin>(g.origin).pattern_text);
  }
  return out;
}

TEST(AllowedMap, KeysInByteOrder) {
  const auto& access = authority().access();
  std::vector<std::string> keys;
  for (const auto& [key, grants] : access.allowed_map) keys.push_back(key);
  const auto expected = expected_keys();
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end()));
  EXPECT_EQ(keys.size(), 114u);
  EXPECT_TRUE(access.denied_map.empty());
  EXPECT_TRUE(access.command_scopes.empty());
  EXPECT_TRUE(access.global_scopes.empty());
  EXPECT_TRUE(access.has_own_manifest);
  // No key of the opener, and none for the program's other command.
  for (const auto& key : keys) EXPECT_FALSE(key.starts_with("plugin:opener|")) << key;
}

TEST(AllowedMap, StandardAndDoubleGrantLists) {
  const std::string lan = lan_pattern(), lh = localhost_pattern(), lb = loopback_pattern(), pub = public_pattern();
  const std::vector<std::string> standard = {"L", "L", lan, lh, lb, pub};
  const std::vector<std::string> twice = {"L", "L", "L", lan, lh, lb, pub, "L", lan, lh, lb, pub};
  std::size_t grants = 0, remote = 0, doubles = 0;
  for (const auto& [key, list] : authority().access().allowed_map) {
    SCOPED_TRACE(key);
    EXPECT_EQ(describe(list), is_double(key) ? twice : standard);
    doubles += list.size() == 12;
    for (const auto& g : list) {
      ++grants;
      remote += std::holds_alternative<RemoteOrigin>(g.origin);
      ASSERT_EQ(g.window_patterns.size(), 1u);
      EXPECT_EQ(g.window_patterns[0].text(), "main");
      EXPECT_TRUE(g.page_view_patterns.empty());
      EXPECT_FALSE(g.scope_ref);
    }
  }
  EXPECT_EQ(doubles, 7u);
  EXPECT_EQ(grants, 726u);
  EXPECT_EQ(remote, 484u);
}

TEST(AllowedMap, MatchedGrantCounts) {
  const auto local = CallerOrigin::local();
  const std::string port = port_text();
  const std::vector<std::pair<std::string, CallerOrigin>> pages = {
      {lan_pattern(), CallerOrigin::remote(ostrel::url_parse("http://" + std::string(config::kLanAddress) + ":" + port + "/a"))},
      {localhost_pattern(), CallerOrigin::remote(ostrel::url_parse("http://localhost:" + port + "/quenda?x#y"))},
      {loopback_pattern(), CallerOrigin::remote(ostrel::url_parse("http://127.0.0.1:" + port + "/"))},
      {public_pattern(), CallerOrigin::remote(ostrel::url_parse("https://" + std::string(config::kPublicHost) + "/q"))},
  };
  for (const auto& [key, list] : authority().access().allowed_map) {
    SCOPED_TRACE(key);
    const std::size_t factor = is_double(key) ? 2 : 1;
    auto from_local = ostrel::permission_authority_resolve(authority(), key, "main", "main", local);
    ASSERT_TRUE(from_local);
    EXPECT_EQ(describe(*from_local), std::vector<std::string>(2 * factor, "L"));
    for (const auto& [pattern, page] : pages) {
      auto from_page = ostrel::permission_authority_resolve(authority(), key, "main", "main", page);
      ASSERT_TRUE(from_page);
      EXPECT_EQ(describe(*from_page), std::vector<std::string>(factor, pattern));
    }
  }
}

TEST(AllowedMap, RefusedKeysAndWindows) {
  const auto local = CallerOrigin::local();
  const auto page = CallerOrigin::remote(ostrel::url_parse("http://localhost:" + port_text() + "/"));
  const std::string with_nul("trigger_message_alert\0", 22);
  const std::vector<std::string_view> refused = {
      // look-alikes of granted keys
      "Trigger_message_alert", "TRIGGER_MESSAGE_ALERT", "trigger_message_alert ", " trigger_message_alert",
      "trigger-message-alert", with_nul, "plugin:app|Version", "PLUGIN:app|version", "plugin:app|version ",
      "plugin:app|version\n", "plugin:app-version", "plugin:app|ostrel-version", "app|version", "version",
      "plugin:|version", "plugin:window|set-title", "plugin:Window|set_title", "window|set_title",
      "plugin:notification|Notify", "plugin:notification:notify", "plugin:window|is_focused_",
      // commands that exist but are granted to no page
      "request_native_notification_permission", "plugin:app|app_show", "plugin:app|app_hide",
      "plugin:app|set_app_theme", "plugin:window|close", "plugin:window|hide", "plugin:window|minimize",
      "plugin:window|maximize", "plugin:window|toggle_maximize", "plugin:window|start_dragging",
      "plugin:window|create", "plugin:window|destroy", "plugin:webview|create_webview_window",
      "plugin:webview|print", "plugin:opener|open_url", "plugin:opener|open_path",
      "plugin:opener|reveal_item_in_dir", "plugin:opener|allow-default-urls", "", "plugin:",
  };
  for (const auto command : refused) {
    SCOPED_TRACE(std::string(command));
    EXPECT_FALSE(ostrel::permission_authority_resolve(authority(), command, "main", "main", local));
    EXPECT_FALSE(ostrel::permission_authority_resolve(authority(), command, "main", "main", page));
  }
  // Granted keys from another window: its page view's label does not help either.
  for (const char* window : {"other", "Main", "main ", "", "mai", "main2"}) {
    SCOPED_TRACE(window);
    for (const char* key : {"trigger_message_alert", "plugin:window|set_title", "plugin:notification|notify"}) {
      EXPECT_FALSE(ostrel::permission_authority_resolve(authority(), key, window, window, local));
      EXPECT_FALSE(ostrel::permission_authority_resolve(authority(), key, window, "main", local));
      EXPECT_FALSE(ostrel::permission_authority_resolve(authority(), key, window, "main", page));
    }
  }
  EXPECT_FALSE(ostrel::command_needs_grant(authority(), ostrel::kChannelFetchCommand, local));
  EXPECT_FALSE(ostrel::command_needs_grant(authority(), ostrel::kChannelFetchCommand, page));
  EXPECT_TRUE(ostrel::command_needs_grant(authority(), "trigger_message_alert", local));
  EXPECT_TRUE(ostrel::command_needs_grant(authority(), "request_native_notification_permission", local));
}

// --- hostile and tricky page addresses ---------------------------------------------------

TEST(PageAddresses, ConfiguredValues) {
  // The table below is written for these values of desktop/config/app.json.
  EXPECT_EQ(config::kLanAddress, "192.168.10.20");
  EXPECT_EQ(config::kPublicHost, "atendimento.pelmora.example");
  EXPECT_EQ(config::kOperatorPort, 3001);
}

enum class Verdict { Refused, Local, Lan, Localhost, Loopback, Public };

struct AddressCase {
  const char* address;
  Verdict verdict;
};

// Each address as the URL Standard parses it, and what the grants then give it. A granted
// origin is granted whatever the path, query, fragment or user info; nothing else is.
const AddressCase kAddresses[] = {
    // the shell's own content: scheme and host, any port
    {"ostrel://localhost", Verdict::Local},
    {"ostrel://localhost/", Verdict::Local},
    {"ostrel://localhost/index.html?config#x", Verdict::Local},
    {"ostrel://localhost:1234/x", Verdict::Local},
    {"OSTREL://localhost/", Verdict::Local},
    {"ostrel://LOCALHOST/", Verdict::Refused},  // hosts of other schemes keep their case
    {"ostrel://localhost./", Verdict::Refused},
    {"ostrel://evil/", Verdict::Refused},
    {"ostrel://localhost.evil.example/", Verdict::Refused},
    {"ostrel:localhost", Verdict::Refused},
    // localhost on the operator port
    {"http://localhost:3001", Verdict::Localhost},
    {"http://localhost:3001/", Verdict::Localhost},
    {"http://localhost:3001/quenda/login?desktop=1#top", Verdict::Localhost},
    {"http://localhost:3001/..%2f..%2fetc/passwd?a=%00", Verdict::Localhost},
    {"HTTP://LOCALHOST:3001/", Verdict::Localhost},
    {"http://LocalHost:3001/Any/Path", Verdict::Localhost},
    {"http://localhost:03001/", Verdict::Localhost},
    {"http://user:secret@localhost:3001/", Verdict::Localhost},
    {"http://evil.example@localhost:3001/", Verdict::Localhost},
    {"http://localhost:3001\\@evil.example/", Verdict::Localhost},  // "\" ends the host
    {"  http://localhost:3001/\t", Verdict::Localhost},
    {"http://local\thost:30\n01/", Verdict::Localhost},
    {"http:localhost:3001", Verdict::Localhost},
    {"http:///localhost:3001/", Verdict::Localhost},
    {"http:\\\\localhost:3001\\x", Verdict::Localhost},
    {"http://%6c%6f%63%61%6c%68%6f%73%74:3001/", Verdict::Localhost},
    {"http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94:3001/",
     Verdict::Localhost},  // full-width letters map to "localhost"
    {"http://localhost:3000/", Verdict::Refused},
    {"http://localhost:3002/", Verdict::Refused},
    {"http://localhost/", Verdict::Refused},
    {"http://localhost:80/", Verdict::Refused},
    {"https://localhost:3001/", Verdict::Refused},
    {"ws://localhost:3001/", Verdict::Refused},
    {"http://localhost.:3001/", Verdict::Refused},  // a trailing dot is another host
    {"http://localhost:3001.evil.example/", Verdict::Refused},
    {"http://localhost:3001@evil.example/", Verdict::Refused},  // user "localhost", host evil.example
    {"http://localhost%2f@evil.example/", Verdict::Refused},
    {"http://localhost.evil.example:3001/", Verdict::Refused},
    {"http://evil.example/localhost:3001/", Verdict::Refused},
    {"http://evil.example:3001/?u=http://localhost:3001/", Verdict::Refused},
    {"http://loc%00alhost:3001/", Verdict::Refused},
    {"http://localhost%2f.evil.example:3001/", Verdict::Refused},
    {"http://localhost:65536/", Verdict::Refused},
    {"http://localhost:3001:3001/", Verdict::Refused},
    // 127.0.0.1 on the operator port, in the ways IPv4 can be written
    {"http://127.0.0.1:3001/", Verdict::Loopback},
    {"http://2130706433:3001/", Verdict::Loopback},
    {"http://0x7f.1:3001/", Verdict::Loopback},
    {"http://0177.0.0.1:3001/", Verdict::Loopback},
    {"http://127.1:3001/", Verdict::Loopback},
    {"http://0x7F000001:3001/x", Verdict::Loopback},
    {"http://127.0.0.1.:3001/", Verdict::Loopback},  // an address's trailing dot is dropped
    {"http://%31%32%37.0.0.1:3001/", Verdict::Loopback},
    {"http://127.0.0.2:3001/", Verdict::Refused},
    {"http://127.0.0.1:3000/", Verdict::Refused},
    {"https://127.0.0.1:3001/", Verdict::Refused},
    {"http://0.0.0.0:3001/", Verdict::Refused},
    {"http://0:3001/", Verdict::Refused},
    {"http://127.0.0.1.1:3001/", Verdict::Refused},
    {"http://127.0.0.256:3001/", Verdict::Refused},
    {"http://[::1]:3001/", Verdict::Refused},
    {"http://[::ffff:127.0.0.1]:3001/", Verdict::Refused},
    {"http://[127.0.0.1]:3001/", Verdict::Refused},
    {"http://127.0.0.1%2f@evil.example:3001/", Verdict::Refused},
    // the LAN address on the operator port
    {"http://192.168.10.20:3001/", Verdict::Lan},
    {"http://192.168.10.20:3001/quenda/login?desktop=1", Verdict::Lan},
    {"http://3232238100:3001/", Verdict::Lan},
    {"http://0xc0.0xa8.0x0a.0x14:3001/", Verdict::Lan},
    {"http://0300.0250.012.024:3001/", Verdict::Lan},
    {"http://192.168.2580:3001/", Verdict::Lan},
    {"http://192.168.10.20:3000/", Verdict::Refused},
    {"http://192.168.10.20/", Verdict::Refused},
    {"https://192.168.10.20:3001/", Verdict::Refused},
    {"http://192.168.10.2:3001/", Verdict::Refused},
    {"http://192.168.10.200:3001/", Verdict::Refused},
    {"http://192.168.10.20.evil.example:3001/", Verdict::Refused},
    // the public host over https on its default port
    {"https://atendimento.pelmora.example", Verdict::Public},
    {"https://atendimento.pelmora.example/", Verdict::Public},
    {"https://atendimento.pelmora.example:443/quenda/login?desktop=1", Verdict::Public},
    {"HTTPS://Atendimento.Pelmora.EXAMPLE/x", Verdict::Public},
    {"https://operador:senha@atendimento.pelmora.example/", Verdict::Public},
    {"https://atendimento%2epelmora%2eexample/", Verdict::Public},
    {"https://atendimento.pelmora.example/#/chat/42", Verdict::Public},
    {"http://atendimento.pelmora.example/", Verdict::Refused},
    {"https://atendimento.pelmora.example:8443/", Verdict::Refused},
    {"https://atendimento.pelmora.example:3001/", Verdict::Refused},
    {"https://atendimento.pelmora.example:80/", Verdict::Refused},
    {"wss://atendimento.pelmora.example/", Verdict::Refused},
    {"https://atendimento.pelmora.example./", Verdict::Refused},
    {"https://atendimento.pelmora.example.evil.example/", Verdict::Refused},
    {"https://evil-atendimento.pelmora.example/", Verdict::Refused},
    {"https://x.atendimento.pelmora.example/", Verdict::Refused},
    {"https://atendimento.pelmora.example@evil.example/", Verdict::Refused},
    {"https://evil.example/https://atendimento.pelmora.example/", Verdict::Refused},
    {"https://atendimento.pelmora.exampl/", Verdict::Refused},
    // addresses that are no origin at all
    {"null", Verdict::Refused},
    {"", Verdict::Refused},
    {"garbage", Verdict::Refused},
    {"not a url", Verdict::Refused},
    {"http://", Verdict::Refused},
    {"//localhost:3001/", Verdict::Refused},
    {"localhost:3001", Verdict::Refused},
    {"javascript:alert(1)", Verdict::Refused},
    {"data:text/html,<script>alert(1)</script>", Verdict::Refused},
    {"file:///etc/passwd", Verdict::Refused},
    {"file://localhost/etc/passwd", Verdict::Refused},
    {"about:blank", Verdict::Refused},
    {"blob:http://localhost:3001/0f9a", Verdict::Refused},
    {"view-source:http://localhost:3001/", Verdict::Refused},
};

TEST(PageAddresses, HostileAndTrickyAddresses) {
  const std::string port = port_text();
  for (const auto& c : kAddresses) {
    SCOPED_TRACE(std::string("address: ") + c.address);
    const auto caller = ostrel::caller_origin_classify(c.address, own_origin());
    EXPECT_EQ(caller.kind == CallerOrigin::Kind::Local, c.verdict == Verdict::Local);
    std::vector<std::string> standard, twice;
    switch (c.verdict) {
      case Verdict::Refused: break;
      case Verdict::Local: standard = {"L", "L"}; twice = {"L", "L", "L", "L"}; break;
      case Verdict::Lan: standard = {lan_pattern()}; break;
      case Verdict::Localhost: standard = {localhost_pattern()}; break;
      case Verdict::Loopback: standard = {loopback_pattern()}; break;
      case Verdict::Public: standard = {public_pattern()}; break;
    }
    if (twice.empty() && !standard.empty()) twice = {standard[0], standard[0]};
    for (const char* key : {"trigger_message_alert", "plugin:window|set_title", "plugin:notification|notify"}) {
      SCOPED_TRACE(key);
      const auto kept = ostrel::permission_authority_resolve(authority(), key, "main", "main", caller);
      const auto& expected = is_double(key) ? twice : standard;
      if (expected.empty()) {
        EXPECT_FALSE(kept) << describe(*kept)[0];
      } else {
        ASSERT_TRUE(kept);
        EXPECT_EQ(describe(*kept), expected);
      }
    }
  }
}

}  // namespace
}  // namespace pelmora
