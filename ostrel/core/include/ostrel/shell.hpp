#pragma once
// The window shell: the builder a program assembles, the running application, its windows
// and page views, page calls with their reply channels and argument readers, window
// updates, the plugin state registry and notifications.
//
// Threads: the event loop runs on the thread that calls shell_builder_run (the loop
// thread). Everything here may be called on the loop thread. From other threads you may
// use: ApplicationHandle (copy, find windows, the state registry, app_post),
// shell_send_window_update, ReplyChannel answers, notification_show, event_emit*.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/acl.hpp"
#include "ostrel/context.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel {

// The shell's own version (plugin:app|ostrel_version).
inline constexpr std::string_view kShellVersion = "0.1.0";

namespace detail {
struct AppShared;
}

// --- the application -------------------------------------------------------------------

// A shared, cloneable, thread-safe handle on the running application. It stays valid after
// the event loop has ended; what needs the loop then fails or does nothing.
class ApplicationHandle {
 public:
  ApplicationHandle() = default;
  explicit ApplicationHandle(std::shared_ptr<detail::AppShared> shared)
      : shared_(std::move(shared)) {}
  bool valid() const { return shared_ != nullptr; }
  detail::AppShared& shared() const { return *shared_; }
  bool operator==(const ApplicationHandle& other) const { return shared_ == other.shared_; }

 private:
  std::shared_ptr<detail::AppShared> shared_;
};

inline ApplicationHandle app_handle_clone(const ApplicationHandle& app) { return app; }

// The application that shell_builder_run builds; lent to set-up functions, the setup hook
// and plugin event handlers.
class Application {
 public:
  explicit Application(ApplicationHandle handle) : handle_(std::move(handle)) {}
  const ApplicationHandle& handle() const { return handle_; }

 private:
  ApplicationHandle handle_;
};

// The context the application was built from (read-only).
const AppContext& app_context(const ApplicationHandle& app);

// The runtime, on the loop thread only; null once the loop has ended.
Runtime* app_runtime(const ApplicationHandle& app);

// Whether the calling thread is the loop thread.
bool app_on_loop_thread(const ApplicationHandle& app);

// Runs `task` on the loop thread with the runtime (at once when called there). An error
// when the loop has ended; the task is then dropped.
Result<void> app_post(const ApplicationHandle& app, std::function<void(Runtime&)> task);

// The per-run invoke key (20 characters) that the bridge script sends with every call.
const std::string& app_invoke_key(const ApplicationHandle& app);

// --- plugin state registry -------------------------------------------------------------

namespace detail {
// False when a value of that type is registered already (the new value is dropped).
bool state_registry_put(const ApplicationHandle& app, std::type_index type,
                        std::shared_ptr<void> value);
std::shared_ptr<void> state_registry_find(const ApplicationHandle& app, std::type_index type);
[[noreturn]] void state_missing_stop(const std::type_info& type);
}  // namespace detail

// Registers the one value of type T; false (and nothing changes) when one is registered.
template <class T>
bool app_state_register(const ApplicationHandle& app, std::shared_ptr<T> value) {
  return detail::state_registry_put(app, std::type_index(typeid(T)), std::move(value));
}
template <class T>
bool app_state_register(const ApplicationHandle& app, T value) {
  return app_state_register<T>(app, std::make_shared<T>(std::move(value)));
}
// The registered value, or null. The value itself must guard its own mutable parts.
template <class T>
std::shared_ptr<T> app_state_get(const ApplicationHandle& app) {
  return std::static_pointer_cast<T>(detail::state_registry_find(app, std::type_index(typeid(T))));
}
// The registered value; a fatal stop naming the type when there is none.
template <class T>
std::shared_ptr<T> app_state_require(const ApplicationHandle& app) {
  auto value = app_state_get<T>(app);
  if (!value) detail::state_missing_stop(typeid(T));
  return value;
}

// --- windows and page views ------------------------------------------------------------

// One page view, with the window it belongs to. A plain value: copies share nothing but
// the application handle.
class PageView {
 public:
  PageView() = default;
  PageView(ApplicationHandle app, WindowId window, std::string window_label, std::string label)
      : app_(std::move(app)),
        window_(window),
        window_label_(std::move(window_label)),
        label_(std::move(label)) {}
  const ApplicationHandle& app() const { return app_; }
  WindowId window_id() const { return window_; }
  const std::string& window_label() const { return window_label_; }
  const std::string& label() const { return label_; }

 private:
  ApplicationHandle app_;
  WindowId window_ = 0;
  std::string window_label_;
  std::string label_;
};

inline PageView page_view_clone(const PageView& view) { return view; }

// A window together with its (single) page view. Stays a valid value after the window has
// closed; what is sent to it then has no effect.
class ShellWindow {
 public:
  ShellWindow() = default;
  explicit ShellWindow(PageView view) : view_(std::move(view)) {}
  WindowId id() const { return view_.window_id(); }
  const std::string& label() const { return view_.window_label(); }
  const PageView& view() const { return view_; }
  const ApplicationHandle& app() const { return view_.app(); }

 private:
  PageView view_;
};

inline ShellWindow window_handle_clone(const ShellWindow& window) { return window; }

// The window whose page view carries `label`, when that window is a single-view window
// (every page view of it carries the window's own label); none otherwise. Any thread.
std::optional<ShellWindow> shell_find_window(const ApplicationHandle& app, std::string_view label);

// Every open window, in creation order. Any thread.
std::vector<ShellWindow> shell_list_windows(const ApplicationHandle& app);

// Creates a window with its page view from a definition (loop thread): the label is
// validated and must be new; the page gets the shell's init scripts.
Result<ShellWindow> shell_create_window(const ApplicationHandle& app,
                                        const WindowDefinition& definition);

// --- run events for plugins ------------------------------------------------------------

struct WindowCreatedEvent {
  ShellWindow window;
};
struct WindowDestroyedEvent {
  WindowId id = 0;
  std::string label;
};
// The window's page view committed a new document (a navigation or a reload): what the
// previous document of that view set up is gone with it.
struct DocumentCommittedEvent {
  WindowId window = 0;
  std::string window_label;
};
struct MenuItemEvent {
  WindowId window = 0;
  std::string window_label;  // empty when the window is unknown
  std::string item_id;
};
struct RunEvent {
  std::variant<WindowCreatedEvent, WindowDestroyedEvent, DocumentCommittedEvent, MenuItemEvent>
      kind;
};

// --- page calls ------------------------------------------------------------------------

// What the page sent.
struct CommandMessage {
  PageView view;
  std::string plugin;   // the plugin's name; empty for the program's own commands
  std::string command;  // the bare command name ("set_title", "trigger_message_alert")
  Payload payload;      // JSON arguments, or raw bytes
  Headers headers;

  // The command key as the page sent it: "plugin:<plugin>|<command>" or the bare name.
  std::string full_command() const;
};

// How the answer goes back. Copies share one responder: the first answer takes it, and a
// second answer on the same call is a fatal stop ("resolver consumed"). Answers may be
// given from any thread; they reach the page on the loop thread.
class ReplyChannel {
 public:
  ReplyChannel() = default;
  ReplyChannel(ApplicationHandle app, std::string command,
               std::function<void(PageReply)> respond);

  const std::string& command() const { return command_; }
  // Whether an answer has been given.
  bool answered() const;
  // Answers; a fatal stop "resolver consumed" when answered before.
  void send(PageReply reply) const;

 private:
  struct Slot;
  ApplicationHandle app_;
  std::string command_;
  std::shared_ptr<Slot> slot_;
};

struct CommandCall {
  CommandMessage message;
  ReplyChannel reply;
  // The grants that matched; absent when the command needed none.
  std::optional<std::vector<CommandGrant>> grants;
};

// Answering operations (each answers once; see ReplyChannel).
void command_reply_send(const ReplyChannel& reply, PageReply answer);
void command_reply_null(const ReplyChannel& reply);
void command_reply_json(const ReplyChannel& reply, nlohmann::json value);
// Failure with a JSON string holding `message`.
void command_reply_error(const ReplyChannel& reply, std::string_view message);
// Success with the text as a JSON string, or failure with the error's text as one.
void command_reply_string(const ReplyChannel& reply, const Result<std::string>& result);
// Success with JSON null, or failure with the error's text.
void command_reply_result(const ReplyChannel& reply, const Result<void>& result);
// Success with the value, or failure with the error's text.
void command_reply_result(const ReplyChannel& reply, const Result<nlohmann::json>& result);
// The same, with the value moved into the answer rather than copied (large replies).
void command_reply_result(const ReplyChannel& reply, Result<nlohmann::json>&& result);

// --- argument readers ------------------------------------------------------------------
//
// A reader's error is the text the page receives (answer it with command_reply_error):
//   "invalid args `{key}` for command `{command}`: {inner}"
// inner:
//   "command {command} missing required key {key}"   (key absent, or payload not an object)
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload"
//   "invalid type: {kind}, expected {what}"
// kind: "null", "boolean `true`", "integer `42`", "integer `-7`", "floating point `1.5`",
// "floating point `2.0`", "string \"text\"", "sequence", "map".

struct CommandArgItem {
  std::string_view plugin;   // empty for the program's own commands
  std::string_view command;  // the bare command name
  std::string_view key;
  const CommandMessage& message;
  const std::optional<std::vector<CommandGrant>>* grants = nullptr;
  // `message` itself, when the caller lets the readers of JSON values take the value out of
  // the payload instead of copying it; the key then holds null. Null: the payload is only
  // read.
  CommandMessage* take_from = nullptr;
};

// An item that reads the call's payload and leaves it as it is.
inline CommandArgItem command_arg(const CommandCall& call, std::string_view key) {
  return CommandArgItem{call.message.plugin, call.message.command, key, call.message, &call.grants};
}
// An item whose JSON readers take the value out of the payload: read each key once.
inline CommandArgItem command_arg(CommandCall& call, std::string_view key) {
  return CommandArgItem{call.message.plugin, call.message.command, key,
                        call.message, &call.grants, &call.message};
}

// The calling page view's application handle; never fails, reads no payload.
ApplicationHandle command_arg_app_handle(const CommandArgItem& item);
// The calling page view / its window; never fail.
PageView command_arg_page_view(const CommandArgItem& item);

Result<std::string> command_arg_string(const CommandArgItem& item);
Result<bool> command_arg_bool(const CommandArgItem& item);
Result<std::int64_t> command_arg_i64(const CommandArgItem& item);
Result<std::uint64_t> command_arg_u64(const CommandArgItem& item);
Result<std::uint32_t> command_arg_u32(const CommandArgItem& item);
Result<double> command_arg_f64(const CommandArgItem& item);
// Any JSON value (null included) under the key; taken out of the payload when the item
// allows it (see CommandArgItem::take_from), copied otherwise.
Result<nlohmann::json> command_arg_json(const CommandArgItem& item);
// Absent key or null: nullopt; otherwise as the reader above.
Result<std::optional<std::string>> command_arg_optional_string(const CommandArgItem& item);
Result<std::optional<nlohmann::json>> command_arg_optional_json(const CommandArgItem& item);
Result<std::optional<std::uint32_t>> command_arg_optional_u32(const CommandArgItem& item);
Result<std::optional<bool>> command_arg_optional_bool(const CommandArgItem& item);
// The raw bytes of a bytes payload; the missing-key text for a JSON payload.
Result<std::vector<std::uint8_t>> command_arg_bytes(const CommandArgItem& item);

// Building blocks for readers of other types.
std::string command_arg_error(const CommandArgItem& item, std::string_view inner);
std::string command_arg_invalid_type(const CommandArgItem& item, const nlohmann::json& value,
                                     std::string_view expected);
// The kind of a JSON value as the invalid-type text names it; a string is shown as its
// quoted start when long (json_echo).
std::string json_value_kind(const nlohmann::json& value);

// --- routing ---------------------------------------------------------------------------

// The runtime hands every page call here (loop thread).
void shell_route_command_call(const ApplicationHandle& app, PageCall call);

// The shell's asset lookup: the request path without query and fragment; "" and "/" mean
// "index.html"; a missing path falls back to path + ".html", path + "/index.html", then
// "index.html". Served as text/html without a content-security policy.
std::optional<ServedAsset> shell_get_asset(const ApplicationHandle& app, std::string_view path);

// --- window updates --------------------------------------------------------------------

struct SetTitle {
  std::string title;
};
struct RequestUserAttention {
  std::optional<AttentionLevel> level;  // none withdraws the request
};
struct WindowUpdate {
  std::variant<SetTitle, RequestUserAttention> kind;
};
WindowUpdate window_update_set_title(std::string title);
WindowUpdate window_update_request_attention(std::optional<AttentionLevel> level);

// Queues the update for the window and returns at once (applies it at once on the loop
// thread). Updates are applied in the order received; for a closed window they have no
// effect. An error only when the event loop has ended.
Result<void> shell_send_window_update(const ShellWindow& window, WindowUpdate update);

// --- the builder -----------------------------------------------------------------------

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

// The init scripts of a page view: the bridge script with key and labels, the context's
// page API scripts, every plugin's page script, and the prototype freeze when configured.
std::vector<std::string> shell_init_scripts(const ApplicationHandle& app,
                                            std::string_view window_label,
                                            std::string_view webview_label);

// A JavaScript expression that yields `value` as data: JSON.parse of a JSON string
// literal, escaped so that no value can end the literal or the script.
std::string js_json_data_expression(const nlohmann::json& value);

// --- notifications ---------------------------------------------------------------------

struct NotificationData {
  std::int32_t id = 0;  // random unless set
  std::optional<std::string> channel_id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<nlohmann::json> schedule;
  std::optional<std::string> large_body;
  std::optional<std::string> summary;
  std::optional<std::int32_t> action_type_id;
  std::optional<std::string> group;
  bool group_summary = false;
  std::optional<std::string> sound;
  std::vector<std::string> inbox_lines;
  std::optional<std::string> icon;
  std::optional<std::string> large_icon;
  std::optional<std::string> icon_color;
  std::vector<nlohmann::json> attachments;
  nlohmann::json extra = nlohmann::json::object();
  bool ongoing = false;
  bool auto_cancel = false;
  bool silent = false;
};

struct NotificationRequest {
  ApplicationHandle app;
  NotificationData data;
};

// Every field at its default; `id` drawn from the calling thread's random generator.
NotificationData notification_request_default();

// The notification plugin's state, registered by its set-up.
struct NotificationState {
  ApplicationHandle app;
  // The path of the running executable; the toast is refused when it cannot be determined.
  std::function<Result<std::string>()> executable_path;
};

std::shared_ptr<NotificationState> notification_state_get(const ApplicationHandle& app);

// Hands the toast to the runtime's notification worker and returns at once: app name the
// product name, desktop entry the identifier, title the request's (the product name when
// absent), body as plain text, the request's icon, or the context's default notification
// icon when it names none. An error when the executable's path cannot be determined, the
// loop has ended, or the runtime refuses the notification (its queue is full, see
// notification_queue.hpp). Called on the loop thread, the runtime's answer is the result;
// from another thread the notification is handed to the loop, and a refusal there is
// written as one line on standard error.
Result<void> notification_show(NotificationRequest request);

// The notification plugin ("notification"): notify, request_permission ("granted"),
// is_permission_granted (true); set-up registers NotificationState. `page_script` is the
// prepared notification init script.
Plugin notification_plugin_new(std::string page_script);
// The same plugin before it is built, for callers that build it themselves.
PluginBuilder notification_plugin_builder(std::string page_script);

// The notification plugin's permission states, and their names as text.
enum class NotificationPermissionState { Granted, Denied, Prompt, PromptWithRationale };
std::string_view notification_permission_state_name(NotificationPermissionState state);
// Asks for the permission to show native notifications: no prompt here, always Granted.
NotificationPermissionState notification_permission_request();

// The opener plugin ("opener"): open_url, open_path, reveal_item_in_dir through the
// runtime's open_uri. Its page script is the link-interception script when `open_links`.
Plugin opener_plugin_new(bool open_links);
PluginBuilder opener_plugin_builder(bool open_links);

}  // namespace ostrel
