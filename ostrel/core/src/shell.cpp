// The application: builder, run, windows, page-call routing, assets and window updates.

#include "ostrel/app_state.hpp"
#include "ostrel/application.hpp"
#include "ostrel/init_scripts.hpp"
#include "ostrel/routing.hpp"
#include "ostrel/run_events.hpp"
#include "ostrel/shell_builder.hpp"
#include "ostrel/window_update.hpp"
#include "ostrel/windows.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>

#include "app_shared.hpp"
#include "ostrel/call_body.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/page_scripts.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/resources.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/strings.hpp"
#include "plugins/core_plugins.hpp"

namespace ostrel {

using nlohmann::json;
using detail::AppShared;

// --- application handle ----------------------------------------------------------------

const AppContext& app_context(const ApplicationHandle& app) { return app.shared().context; }

// Hands out the runtime only to a caller on the loop thread while the loop is alive. Any other
// thread, and any call before the run or after AppTeardown clears the pointer under the same
// mutex, gets null.
Runtime* app_runtime(const ApplicationHandle& app) {
  if (!app.valid()) return nullptr;
  AppShared& shared = app.shared();
  std::lock_guard lock(shared.loop_mutex);
  if (!shared.loop_alive || std::this_thread::get_id() != shared.loop_thread) return nullptr;
  return shared.runtime;
}

// Compares against the recorded loop thread only and does not look at loop_alive, so it stays true
// on that thread after the loop has ended.
bool app_on_loop_thread(const ApplicationHandle& app) {
  if (!app.valid()) return false;
  AppShared& shared = app.shared();
  std::lock_guard lock(shared.loop_mutex);
  return std::this_thread::get_id() == shared.loop_thread;
}

// On the loop thread the task runs synchronously. From any other thread it is queued through
// Runtime::post and runs later on the loop. Either way, an invalid handle or an ended loop gives
// an error and the task never runs.
Result<void> app_post(const ApplicationHandle& app, std::function<void(Runtime&)> task) {
  if (!app.valid()) return make_error("the application does not exist");
  AppShared& shared = app.shared();
  Runtime* runtime = nullptr;
  {
    std::lock_guard lock(shared.loop_mutex);
    if (!shared.loop_alive || shared.runtime == nullptr) {
      return make_error("the event loop has ended");
    }
    if (std::this_thread::get_id() == shared.loop_thread) {
      runtime = shared.runtime;
    } else {
      // Posting under the lock: the runtime cannot go away meanwhile.
      const bool queued = shared.runtime->post([app, task = std::move(task)]() {
        // When the queued task finally runs, the runtime is fetched again. If teardown has cleared
        // it by then, app_runtime returns null and the task is dropped silently.
        if (Runtime* rt = app_runtime(app)) task(*rt);
      });
      if (!queued) return make_error("the event loop has ended");
      return {};
    }
  }
  // The lock scope has ended here, so the task runs without loop_mutex held and may itself call
  // functions that take it.
  task(*runtime);
  return {};
}

const std::string& app_invoke_key(const ApplicationHandle& app) { return app.shared().invoke_key; }

// --- state registry --------------------------------------------------------------------

namespace detail {

// Registers at most one value per type. A second registration for the same type keeps the first
// value and returns false, because emplace never overwrites.
bool state_registry_put(const ApplicationHandle& app, std::type_index type,
                        std::shared_ptr<void> value) {
  AppShared& shared = app.shared();
  std::lock_guard lock(shared.state_mutex);
  return shared.states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> state_registry_find(const ApplicationHandle& app, std::type_index type) {
  if (!app.valid()) return nullptr;
  AppShared& shared = app.shared();
  std::lock_guard lock(shared.state_mutex);
  auto it = shared.states.find(type);
  return it == shared.states.end() ? nullptr : it->second;
}

// The mangled type name is demangled for the message. When demangling fails (status not 0), the
// raw name is used instead, and freeing a null result is harmless.
void state_missing_stop(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  fatal_stop("state of type `" + name + "` was requested before it was registered");
}

// Returns a copy of the entry, so the caller can keep using it after windows_mutex is released.
// This is a linear scan by id.
std::optional<WindowEntry> window_entry(const AppShared& shared, WindowId id) {
  std::lock_guard lock(shared.windows_mutex);
  for (const auto& entry : shared.windows) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

// Plugins are called in list order, which starts with the core plugins. Callers invoke this
// without windows_mutex held, so handlers may look windows up.
void deliver_run_event(const ApplicationHandle& app, const RunEvent& event) {
  Application application(app);
  for (const auto& plugin : app.shared().plugins) {
    if (plugin.on_event) plugin.on_event(application, event);
  }
}

}  // namespace detail

// --- windows ---------------------------------------------------------------------------

namespace {

ShellWindow make_shell_window(const ApplicationHandle& app, const detail::WindowEntry& entry) {
  return ShellWindow(PageView(app, entry.id, entry.label, entry.label));
}

// Examples: an App url "index.html" gives the content origin plus "/", and "//pages/a.html" gives
// origin + "/pages/a.html". Urls of any other kind pass through unchanged.
std::string start_url_of(const WindowUrl& url) {
  if (url.kind != WindowUrl::Kind::App) return url.value;
  std::string base(kContentOrigin);
  base.push_back('/');
  if (url.value == "index.html") return base;
  std::string_view path = url.value;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return base + std::string(path);
}

}  // namespace

// Stops at the first window whose page views include the label. That window is returned only if
// every page view in it carries the window's own label, so a window hosting differently named
// views yields nullopt.
std::optional<ShellWindow> shell_find_window(const ApplicationHandle& app, std::string_view label) {
  if (!app.valid()) return std::nullopt;
  AppShared& shared = app.shared();
  std::lock_guard lock(shared.windows_mutex);
  for (const auto& entry : shared.windows) {
    const bool has_view =
        std::find(entry.webview_labels.begin(), entry.webview_labels.end(), label) !=
        entry.webview_labels.end();
    if (!has_view) continue;
    const bool single_view = std::all_of(entry.webview_labels.begin(), entry.webview_labels.end(),
                                         [&](const std::string& l) { return l == entry.label; });
    if (!single_view) return std::nullopt;
    return make_shell_window(app, entry);
  }
  return std::nullopt;
}

// Snapshots every registered window under the lock; unlike shell_find_window, no single-view
// filter is applied.
std::vector<ShellWindow> shell_list_windows(const ApplicationHandle& app) {
  std::vector<ShellWindow> out;
  if (!app.valid()) return out;
  AppShared& shared = app.shared();
  std::lock_guard lock(shared.windows_mutex);
  for (const auto& entry : shared.windows) out.push_back(make_shell_window(app, entry));
  return out;
}

std::string js_json_data_expression(const json& value) {
  // ensure_ascii plus the replace handler: invalid UTF-8 becomes U+FFFD instead of throwing, and
  // all non-ASCII is escaped.
  const std::string text = value.dump(-1, ' ', true, json::error_handler_t::replace);
  // A JSON string literal with every non-ASCII character escaped is also a valid JavaScript
  // string literal; nothing in it can close the literal or the script.
  return "JSON.parse(" + json(text).dump(-1, ' ', true, json::error_handler_t::replace) + ")";
}

// Script order: the bridge with its placeholders filled, then the page API scripts, then plugin
// page scripts in plugin order, and the prototype freeze last. Every earlier script therefore runs
// before Object.prototype is frozen.
std::vector<std::string> shell_init_scripts(const ApplicationHandle& app,
                                            std::string_view window_label,
                                            std::string_view webview_label) {
  const AppShared& shared = app.shared();
  // Each label and the key are inserted as quoted, escaped JSON string literals, never as raw
  // text.
  auto literal = [](std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
  };
  std::vector<std::string> scripts;
  std::string bridge =
      string_replace_all(shared.bridge_script, "__OSTREL_INVOKE_KEY__", literal(shared.invoke_key));
  bridge = string_replace_all(bridge, "__OSTREL_WINDOW_LABEL__", literal(window_label));
  bridge = string_replace_all(bridge, "__OSTREL_WEBVIEW_LABEL__", literal(webview_label));
  scripts.push_back(std::move(bridge));
  if (const auto& api = shared.context.page_api_scripts; api && !api->empty()) {
    for (std::string_view script : *api) scripts.emplace_back(script);
  }
  for (const auto& plugin : shared.plugins) {
    if (!plugin.page_script.empty()) scripts.push_back(plugin.page_script);
  }
  if (shared.context.config.app.security.freeze_prototype) {
    scripts.emplace_back("Object.freeze(Object.prototype)");
  }
  return scripts;
}

// Checks the label and rejects duplicates under windows_mutex. It must be called on the loop
// thread, since app_runtime is null anywhere else. Only after the runtime creates the window is
// the entry recorded and the created event delivered.
Result<ShellWindow> shell_create_window(const ApplicationHandle& app,
                                        const WindowDefinition& definition) {
  if (auto valid = window_label_validate(definition.label); !valid) return valid.error();
  AppShared& shared = app.shared();
  {
    std::lock_guard lock(shared.windows_mutex);
    for (const auto& entry : shared.windows) {
      if (entry.label == definition.label) {
        return make_error("a window with label `" + definition.label + "` already exists");
      }
    }
  }
  Runtime* runtime = app_runtime(app);
  if (runtime == nullptr) return make_error("the event loop is not running");

  WindowCreateRequest request;
  // A pointer to the caller's definition, which stays alive for the whole create_window call.
  request.definition = &definition;
  request.webview_label = definition.label;
  request.start_url = start_url_of(definition.url);
  request.init_scripts = shell_init_scripts(app, definition.label, definition.label);
  request.icon = shared.context.default_window_icon;
  request.application_id = shared.context.config.identifier;
  auto id = runtime->create_window(request);
  if (!id) return id.error();

  // The new window starts with one page view named like the window, the shape shell_find_window
  // accepts.
  detail::WindowEntry entry{*id, definition.label, {definition.label}};
  {
    std::lock_guard lock(shared.windows_mutex);
    shared.windows.push_back(entry);
  }
  ShellWindow window = make_shell_window(app, entry);
  detail::deliver_run_event(app, RunEvent{WindowCreatedEvent{window}});
  return window;
}

// --- window updates --------------------------------------------------------------------

namespace {

void apply_window_update(const ApplicationHandle& app, Runtime& runtime, WindowId id,
                         const WindowUpdate& update) {
  // Runs on the loop thread after the post, so the window may have closed in between; a vanished
  // id is ignored. Kinds other than the two shown do nothing.
  if (!detail::window_entry(app.shared(), id)) return;  // closed: no effect
  if (const auto* title = std::get_if<SetTitle>(&update.kind)) {
    runtime.set_title(id, title->title);
  } else if (const auto* attention = std::get_if<RequestUserAttention>(&update.kind)) {
    runtime.request_user_attention(id, attention->level);
  }
}

}  // namespace

WindowUpdate window_update_set_title(std::string title) {
  WindowUpdate update;
  update.kind.emplace<SetTitle>(SetTitle{std::move(title)});
  return update;
}

WindowUpdate window_update_request_attention(std::optional<AttentionLevel> level) {
  WindowUpdate update;
  update.kind.emplace<RequestUserAttention>(RequestUserAttention{level});
  return update;
}

// Always goes through app_post: applied at once on the loop thread, queued from other threads. It
// only fails when the loop is gone.
Result<void> shell_send_window_update(const ShellWindow& window, WindowUpdate update) {
  const ApplicationHandle& app = window.app();
  const WindowId id = window.id();
  return app_post(app, [app, id, update = std::move(update)](Runtime& runtime) {
    apply_window_update(app, runtime, id, update);
  });
}

// --- assets ----------------------------------------------------------------------------

namespace {

// Suffix match is case-sensitive. Anything unrecognised, including a path with no extension, is
// served as text/html; for example "app.JS" gives text/html.
std::string mime_type_of(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends_with(".js") || ends_with(".mjs")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".json")) return "application/json";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".ico")) return "image/x-icon";
  return "text/html";
}

}  // namespace

// Query and fragment are cut and leading slashes stripped. Candidates are then tried in order: the
// path, the path + ".html", the folder's index.html, and finally the root index.html. Example:
// "/about?x=1" tries "/about", "/about.html", "/about/index.html", then "/index.html".
std::optional<ServedAsset> shell_get_asset(const ApplicationHandle& app, std::string_view path) {
  const AssetProvider* assets = app.shared().context.assets.get();
  if (assets == nullptr) return std::nullopt;
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string base = path.empty() ? std::string("index.html") : std::string(path);

  auto lookup = [&](const std::string& candidate) -> std::optional<ServedAsset> {
    auto body = assets->get("/" + candidate);
    if (!body) return std::nullopt;
    ServedAsset asset;
    asset.body = std::move(*body);
    // The MIME type follows the candidate that matched, so a hit on "about.html" is text/html.
    asset.mime_type = mime_type_of(candidate);
    return asset;
  };
  if (auto found = lookup(base)) return found;
  if (auto found = lookup(base + ".html")) return found;
  std::string dir = base;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (auto found = lookup(dir.empty() ? std::string("index.html") : dir + "/index.html")) {
    return found;
  }
  return lookup("index.html");
}

// --- routing ---------------------------------------------------------------------------

namespace {

bool keys_equal(std::string_view a, std::string_view b) {
  // Constant time in the key's length: the key is a secret of this run.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    diff |= ca ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

std::string quoted_for_log(std::string_view text) {
  // At most 200 bytes of page-supplied text are logged. The JSON quoting escapes control and
  // non-ASCII bytes, and a UTF-8 sequence split by the cut becomes U+FFFD instead of throwing.
  constexpr std::size_t kLimit = 200;
  std::string cut(text.substr(0, kLimit));
  std::string out = json(cut).dump(-1, ' ', true, json::error_handler_t::replace);
  if (text.size() > kLimit) out += "...";
  return out;
}

void reject(const ReplyChannel& reply, std::string message) {
  command_reply_error(reply, message);
}

// The bridge's channel-fetch command. Answers go straight back with each call, so the
// shell keeps no channel messages: every id is unknown.
void answer_channel_fetch(CommandCall& call) {
  std::optional<std::uint32_t> id;
  // Header names match case-insensitively. A value counts only if it is wholly decimal digits that
  // fit in 32 bits, and a later matching header overrides an earlier one.
  for (const auto& [name, value] : call.message.headers) {
    if (ascii_equal_ignoring_case(name, "ostrel-channel-id")) {
      std::uint32_t parsed = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      if (ec == std::errc() && end == value.data() + value.size()) id = parsed;
    }
  }
  if (!id) {
    // Consulted only when no header gave an id. An absent argument leaves id empty and ends in the
    // "missing" answer below.
    auto from_payload = command_arg_optional_u32(command_arg(call, "id"));
    if (!from_payload) return reject(call.reply, from_payload.error().message);
    id = *from_payload;
  }
  if (!id) return reject(call.reply, "missing the channel message id");
  // Every path through this function answers with an error.
  reject(call.reply, "channel message " + std::to_string(*id) + " not found");
}

// Runs a handler; an exception it lets escape answers the call instead of ending the loop.
bool run_handler(const std::function<bool(CommandCall&)>& handler, CommandCall& call,
                 const ReplyChannel& reply) {
  try {
    return handler(call);
  } catch (const std::exception& error) {
    if (!reply.answered()) {
      reject(reply, "command " + call.message.command + " failed: " + error.what());
    }
    return true;
  }
}

// The calling page as the grant check sees it.
struct Caller {
  CallerOrigin origin;
  std::string window_label;   // empty when the window is unknown (closed meanwhile)
  std::string webview_label;  // the window's label when the runtime named no page view
};

// What the grant check decided.
struct GrantCheck {
  // Stays true when the command needs no grant; only a failed resolution turns it false.
  bool allowed = true;
  // The grants that matched; absent for a command that needs none.
  std::optional<std::vector<CommandGrant>> grants;
};

// The key step: a call without this run's invoke key is dropped unanswered, with one line,
// whatever its body.
bool carries_run_key(const AppShared& shared, const PageCall& call) {
  // Nothing is answered for a wrong key. The optional drop hook, when set, lets the runtime
  // release the request.
  if (call.invoke_key && keys_equal(*call.invoke_key, shared.invoke_key)) return true;
  stderr_line("dropped a page call to " + quoted_for_log(call.command) + " from " +
              quoted_for_log(call.origin) + ": the invoke key is missing or wrong");
  if (call.drop) call.drop();
  return false;
}

// The caller step: who is calling, from which window.
Caller identify_caller(const AppShared& shared, const PageCall& call) {
  // window_label stays empty when the window has closed since the call was made. The page-view
  // label then falls back to it.
  Caller caller{caller_origin_classify(call.origin, shared.own_origin), {}, {}};
  if (const auto entry = detail::window_entry(shared, call.window)) caller.window_label = entry->label;
  caller.webview_label = call.webview_label.empty() ? caller.window_label : call.webview_label;
  return caller;
}

// The grant step: the permission tables for this command, window, page view and origin.
GrantCheck check_grant(AppShared& shared, const std::string& command, const Caller& caller) {
  GrantCheck check;
  // The needs-grant test and the resolution run under one lock, so both see the same authority
  // tables.
  std::lock_guard lock(shared.authority_mutex);
  if (command_needs_grant(shared.context.authority, command, caller.origin)) {
    check.grants = permission_authority_resolve(shared.context.authority, command,
                                                caller.window_label, caller.webview_label,
                                                caller.origin);
    check.allowed = check.grants.has_value();
  }
  return check;
}

// The body step: the payload, read from the engine only now, and the engine's request body
// let go at once.
Result<Payload> read_payload(PageCall& call) {
  auto payload = read_call_payload(call.body);
  // The engine's body is released whether or not parsing succeeded.
  call.body = {};
  return payload;
}

// The route step: the call, with its payload read, goes to its plugin or to the program's
// command handler; whatever none of them handles is answered "not found".
void route_call(AppShared& shared, CommandCall call, const std::string& full_command) {
  // Kept as a copy because a handler receives the call by reference and may change it; the reply
  // must stay usable for a late rejection.
  const ReplyChannel reply = call.reply;
  constexpr std::string_view kPrefix = "plugin:";
  const std::string_view command = full_command;
  // Anything without the "plugin:" prefix goes to the program's handler under its full name. A
  // missing handler, or one returning false, answers "not found".
  if (command.substr(0, kPrefix.size()) != kPrefix) {
    call.message.command = full_command;
    if (!shared.command_handler || !run_handler(shared.command_handler, call, reply)) {
      reject(reply, "Command " + full_command + " not found");
    }
    return;
  }
  const std::string_view rest = command.substr(kPrefix.size());
  // Split at the first '|'. Example: "plugin:dialog|open" gives plugin "dialog" and command
  // "open", and any later bars stay in the command.
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    return reject(reply, "invalid plugin command `" + full_command +
                             "`: expected plugin:<name>|<command>");
  }
  call.message.plugin = std::string(rest.substr(0, bar));
  call.message.command = std::string(rest.substr(bar + 1));
  const std::string& name = call.message.plugin;
  // The channel name is answered here, never from the plugin list; shell_builder_run refuses it as
  // a plugin name.
  if (name == kChannelPluginName) {
    if (call.message.command == "fetch") return answer_channel_fetch(call);
    return reject(reply, "Command " + call.message.command + " not found");
  }
  const auto plugin = std::find_if(shared.plugins.begin(), shared.plugins.end(),
                                   [&](const Plugin& p) { return p.name == name; });
  if (plugin == shared.plugins.end()) return reject(reply, "plugin " + name + " not found");
  // Copied before the handler runs, which may change call.message.command.
  const std::string bare = call.message.command;
  if (!run_handler(plugin->handler, call, reply)) reject(reply, "Command " + bare + " not found");
}

}  // namespace

// The steps in their order: the key, the caller, the grant, the body, the route. Each step
// decides before the next one looks at the call, so a call that is dropped or refused has
// its body neither read nor parsed.
void shell_route_command_call(const ApplicationHandle& app, PageCall call) {
  AppShared& shared = app.shared();
  // No ReplyChannel exists yet, so a call that fails the key check leaves no reply behind.
  if (!carries_run_key(shared, call)) return;
  Caller caller = identify_caller(shared, call);

  // From here on, every refusal is answered through this reply, which takes over the runtime's
  // respond callback.
  ReplyChannel reply(app, call.command, std::move(call.respond));
  GrantCheck grant = check_grant(shared, call.command, caller);
  if (!grant.allowed) return reject(reply, "Command " + call.command + " not allowed by ACL");

  auto payload = read_payload(call);
  if (!payload) return reject(reply, payload.error().message);

  CommandCall command_call;
  command_call.message.view =
      PageView(app, call.window, std::move(caller.window_label), std::move(caller.webview_label));
  command_call.message.payload = std::move(*payload);
  command_call.message.headers = std::move(call.headers);
  command_call.reply = reply;
  command_call.grants = std::move(grant.grants);
  route_call(shared, std::move(command_call), call.command);
}

// --- the builder -----------------------------------------------------------------------

ShellBuilder shell_builder_new() {
  // Defaults: a setup hook that succeeds doing nothing, and a command handler that declines
  // everything, so each program command answers "not found" until one is set.
  ShellBuilder builder;
  builder.setup_hook = [](Application&) -> Result<void> { return {}; };
  builder.command_handler = [](CommandCall&) { return false; };
  builder.bridge_script = std::string(bridge_script());
  // A fresh key per builder. shell_builder_run also replaces an empty key with a new one.
  builder.ipc_call_key = detail::new_invoke_key();
  return builder;
}

ShellBuilder& shell_builder_add_plugin(ShellBuilder& builder, Plugin plugin) {
  builder.plugins.push_back(std::move(plugin));
  return builder;
}

ShellBuilder& shell_builder_set_setup_hook(ShellBuilder& builder, SetupHook hook) {
  builder.setup_hook = std::move(hook);
  return builder;
}

ShellBuilder& shell_builder_set_command_handler(ShellBuilder& builder, CommandHandler handler) {
  builder.command_handler = std::move(handler);
  return builder;
}

ShellBuilder& shell_builder_set_bridge_script(ShellBuilder& builder, std::string script) {
  builder.bridge_script = std::move(script);
  return builder;
}

namespace {

// The loop's first event: windows, asset set-up, the setup hook.
void shell_app_setup(const ApplicationHandle& app) {
  AppShared& shared = app.shared();
  // Guards against a repeated ready event; everything below runs once.
  if (shared.setup_done) return;
  shared.setup_done = true;
  // Windows marked create are made first and any failure is fatal. Assets are set up after them,
  // and the setup hook runs last, so the hook sees the configured windows.
  for (const auto& definition : shared.context.config.app.windows) {
    if (!definition.create) continue;
    auto window = shell_create_window(app, definition);
    if (!window) fatal_stop_with("Failed to setup app", window.error().message);
  }
  if (shared.context.assets) shared.context.assets->setup();
  // The hook is moved out and the stored one cleared, so it can never run twice and its captures
  // are released once it returns.
  SetupHook hook = std::move(shared.setup_hook);
  shared.setup_hook = nullptr;
  if (hook) {
    Application application(app);
    auto done = hook(application);
    if (!done) fatal_stop_with("Failed to setup app", done.error().message);
  }
}

// The entry and its resource table are taken out under windows_mutex. The event and the table's
// clearing happen after the lock is released, so plugin handlers and resource destructors may take
// that mutex. An unknown id produces no event.
void on_window_destroyed(const ApplicationHandle& app, WindowId id) {
  AppShared& shared = app.shared();
  std::optional<detail::WindowEntry> gone;
  std::shared_ptr<ResourceTable> table;
  {
    std::lock_guard lock(shared.windows_mutex);
    auto it = std::find_if(shared.windows.begin(), shared.windows.end(),
                           [&](const detail::WindowEntry& e) { return e.id == id; });
    if (it == shared.windows.end()) return;
    gone = std::move(*it);
    shared.windows.erase(it);
    if (auto t = shared.resource_tables.find(gone->label); t != shared.resource_tables.end()) {
      table = std::move(t->second);
      shared.resource_tables.erase(t);
    }
  }
  detail::deliver_run_event(app, RunEvent{WindowDestroyedEvent{id, gone->label}});
  if (table) table->clear();  // resources go with the window, outside the lock
}

// Ends what the application holds once the loop is over, so that nothing keeps it alive in
// a cycle (plugin state that holds a handle).
struct AppTeardown {
  std::shared_ptr<AppShared> shared;
  // The runtime is cleared first, so app_runtime and app_post fail from then on. States and tables
  // are swapped into locals, so their destructors run after every lock is released, in case plugin
  // state calls back into functions that take these mutexes.
  ~AppTeardown() {
    {
      std::lock_guard lock(shared->loop_mutex);
      shared->runtime = nullptr;
      shared->loop_alive = false;
    }
    std::map<std::type_index, std::shared_ptr<void>> states;
    std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> tables;
    {
      std::lock_guard lock(shared->state_mutex);
      states.swap(shared->states);
    }
    {
      std::lock_guard lock(shared->windows_mutex);
      shared->windows.clear();
      tables.swap(shared->resource_tables);
    }
    shared->setup_hook = nullptr;
    // Plugins and the command handler stay: they hold no handle, and late callers on other
    // threads may still read the list.
  }
};

}  // namespace

// Checks the inputs, then builds the shared state. The core plugins come first, followed by the
// builder's plugins in order, each checked for duplicate and reserved names. The calling thread
// becomes the loop thread, so the runtime must run its loop on this thread. Plugin setups run
// before the loop; a failing one returns its error, with the teardown still done by the
// destructor.
Result<int> shell_builder_run(ShellBuilder builder, AppContext context, RuntimeFactory runtime) {
  if (!runtime) return make_error("no runtime to run the application on");
  auto own_origin = url_parse(kContentOrigin);
  if (!own_origin) return make_error("the shell's content origin does not parse");

  auto shared = std::make_shared<AppShared>();
  shared->context = std::move(context);
  shared->invoke_key = std::move(builder.ipc_call_key);
  if (shared->invoke_key.empty()) shared->invoke_key = detail::new_invoke_key();
  shared->bridge_script = std::move(builder.bridge_script);
  shared->command_handler = std::move(builder.command_handler);
  shared->setup_hook = std::move(builder.setup_hook);
  shared->own_origin = std::move(*own_origin);
  shared->plugins = core_plugins();
  for (auto& plugin : builder.plugins) {
    const bool taken = std::any_of(shared->plugins.begin(), shared->plugins.end(),
                                   [&](const Plugin& p) { return p.name == plugin.name; });
    if (taken) return make_error("plugin `" + plugin.name + "` is registered twice");
    if (plugin.name == kCorePluginName || plugin.name == kChannelPluginName || plugin.name.empty()) {
      return make_error("plugin name `" + plugin.name + "` is reserved by the shell");
    }
    // A plugin without a handler gets one that declines, so route_call can always call it and
    // answer "not found".
    if (!plugin.handler) plugin.handler = [](CommandCall&) { return false; };
    shared->plugins.push_back(std::move(plugin));
  }
  shared->loop_thread = std::this_thread::get_id();

  std::unique_ptr<Runtime> rt = runtime(shared->context);
  if (!rt) return make_error("the runtime could not be created");
  {
    std::lock_guard lock(shared->loop_mutex);
    shared->runtime = rt.get();
    shared->loop_alive = true;
  }
  ApplicationHandle app(shared);
  Result<int> code = 0;
  {
    AppTeardown teardown{shared};
    Application application(app);
    for (const auto& plugin : shared->plugins) {
      if (!plugin.setup) continue;
      const auto& settings = shared->context.config.plugins;
      auto found = settings.find(plugin.name);
      // A plugin with no settings entry receives JSON null.
      const json config = found == settings.end() ? json(nullptr) : found->second;
      auto done = plugin.setup(application, config);
      if (!done) return done.error();
    }

    Runtime::Hooks hooks;
    hooks.on_ready = [app] { shell_app_setup(app); };
    hooks.on_page_call = [app](PageCall call) { shell_route_command_call(app, std::move(call)); };
    hooks.serve_asset = [app](std::string_view path) { return shell_get_asset(app, path); };
    hooks.on_window_destroyed = [app](WindowId id) { on_window_destroyed(app, id); };
    // Only windows still registered produce this event.
    hooks.on_document_committed = [app](WindowId id) {
      if (auto entry = detail::window_entry(app.shared(), id)) {
        detail::deliver_run_event(app, RunEvent{DocumentCommittedEvent{id, entry->label}});
      }
    };
    // Unlike the committed-document event, a menu event from an unknown window is still delivered,
    // with an empty label.
    hooks.on_menu_event = [app](WindowId id, std::string item) {
      auto entry = detail::window_entry(app.shared(), id);
      detail::deliver_run_event(
          app, RunEvent{MenuItemEvent{id, entry ? entry->label : std::string(), std::move(item)}});
    };
    code = rt->run(std::move(hooks));
  }
  // The runtime is destroyed only after the teardown block has run, so shared->runtime is already
  // null by then.
  rt.reset();
  return code;
}

}  // namespace ostrel
