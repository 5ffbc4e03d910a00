#pragma once
// The seam between the shell and the platform it runs on. The shell's core (builder,
// routing, plugins) talks only to this interface; the GTK/WebKitGTK runtime and the
// headless runtime for tests implement it.
//
// Threads: run() executes the event loop on the calling thread (the loop thread). post()
// may be called from any thread; every other member is called on the loop thread only, and
// every Hooks callback is invoked on the loop thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/context.hpp"
#include "ostrel/result.hpp"

namespace ostrel {

using WindowId = std::uint64_t;
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;
using Headers = std::vector<std::pair<std::string, std::string>>;

enum class AttentionLevel { Critical, Informational };

// The shell's own content origin: pages served from the asset provider live here.
inline constexpr std::string_view kContentOrigin = "ostrel://localhost";

// How a page call is answered. The runtime turns it into whatever its bridge speaks.
struct PageReply {
  bool ok = true;
  nlohmann::json value;  // the answer on success, the error value on failure
};

// A page call's body, left where the engine holds it until the shell asks for it: the shell
// reads it only after the call has passed the invoke key and the grant.
struct PageCallBody {
  std::string content_type;  // the request's Content-Type; empty when it had none
  // Reads the body to its end: nullopt once it passes `limit` bytes, without reading the
  // rest; a failed read ends the body where it failed; no bytes for a request without a
  // body. Called at most once, on the loop thread while the call is being routed; a call
  // with no reader has an empty body.
  std::function<std::optional<std::vector<std::uint8_t>>(std::size_t limit)> read;
};

// One page call, as the engine delivered it.
struct PageCall {
  WindowId window = 0;
  std::string webview_label;
  // The calling page's origin or address as the engine reports it (never taken from data
  // the page controls): "ostrel://localhost", "http://127.0.0.1:3001", "null", ...
  std::string origin;
  std::string command;
  std::optional<std::string> invoke_key;  // absent when the call carried none
  PageCallBody body;
  Headers headers;
  // Delivers the answer. Called at most once. When the shell drops a call it calls
  // `drop` instead, which ends the transport request without settling the page's promise.
  std::function<void(PageReply)> respond;
  std::function<void()> drop;
};

struct WindowCreateRequest {
  const WindowDefinition* definition = nullptr;
  std::string webview_label;
  std::string start_url;                  // absolute: "ostrel://localhost/" or the page's URL
  std::vector<std::string> init_scripts;  // added to the top frame at document start, in order
  std::optional<IconImage> icon;
  // The application identifier: the window's identity on the desktop (the X11 WM_CLASS,
  // the Wayland app_id). Empty: the platform's default.
  std::string application_id;
};

// An asset served on the shell's own origin.
struct ServedAsset {
  std::string body;
  std::string mime_type = "text/html";
  std::optional<std::string> content_security_policy;  // none: no header
};

struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};

struct WindowState {
  std::string title;
  bool focused = false, minimized = false, maximized = false, fullscreen = false;
  bool visible = true, decorated = true, resizable = true, maximizable = true;
  bool minimizable = true, closable = true, enabled = true, always_on_top = false;
  std::optional<Theme> theme;
  PhysicalPosition inner_position, outer_position;
  PhysicalSize inner_size, outer_size;
  double scale_factor = 1.0;
};

struct MonitorInfo {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

enum class WindowAction { Show, SetFocus, Unminimize, InternalToggleMaximize };

// A menu as the shell's menu model hands it to the runtime.
struct MenuNode {
  enum class Kind { Submenu, Normal, Check, Icon, Predefined, Separator };
  Kind kind = Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::vector<MenuNode> children;
};

struct DesktopNotification {
  std::string app_name;       // the product name
  std::string desktop_entry;  // the application identifier
  std::string title;          // plain text
  std::string body;           // plain text: markup characters are shown as written
  std::optional<std::string> icon;  // an icon name or path, as the caller gave it
  // Shown as the notification's image (pixels handed to the server, no file) when no icon
  // is named.
  std::optional<IconImage> image;
  bool silent = false;
};

class Runtime {
 public:
  struct Hooks {
    std::function<void()> on_ready;  // the loop's first event
    std::function<void(PageCall)> on_page_call;
    // Requests to the shell's own origin: the request path (query and fragment removed).
    std::function<std::optional<ServedAsset>(std::string_view path)> serve_asset;
    std::function<void(WindowId)> on_window_destroyed;
    // The window's page view committed a new document: a page load, a navigation to another
    // document or a reload, including one after the page process ended. Not a navigation
    // within the same document (a fragment, the history API), and not a frame's load.
    std::function<void(WindowId)> on_document_committed;
    std::function<void(WindowId, std::string menu_item_id)> on_menu_event;
  };

  virtual ~Runtime() = default;

  // Runs the event loop until the last window closes or quit() is called; returns the
  // process exit code, or an error when the loop cannot start (no display to open, say).
  virtual Result<int> run(Hooks hooks) = 0;
  virtual void quit() = 0;
  // From any thread: queue a task for the loop thread. False when the loop has gone.
  virtual bool post(std::function<void()> task) = 0;

  virtual Result<WindowId> create_window(const WindowCreateRequest& request) = 0;
  // Runs a script in the top frame of the window's page view (events from native code).
  virtual void eval_script(WindowId window, const std::string& script) = 0;
  virtual void set_title(WindowId window, const std::string& title) = 0;
  // Nothing when the window is active and not minimized; otherwise Critical sets the
  // attention request until the window is focused, Informational sets it briefly, and no
  // level withdraws it (where the platform can: on Wayland the compositor clears it when
  // the window is focused).
  virtual void request_user_attention(WindowId window, std::optional<AttentionLevel> level) = 0;
  virtual std::optional<WindowState> window_state(WindowId window) = 0;
  virtual void window_action(WindowId window, WindowAction action) = 0;
  virtual std::vector<MonitorInfo> monitors() = 0;
  virtual std::optional<MonitorInfo> current_monitor(WindowId window) = 0;
  virtual std::optional<MonitorInfo> primary_monitor() = 0;
  virtual PhysicalPosition cursor_position() = 0;

  virtual void popup_menu(WindowId window, const MenuNode& menu,
                          std::optional<PhysicalPosition> at) = 0;
  virtual void set_window_menu(WindowId window, std::optional<MenuNode> menu) = 0;

  // Hands the notification to a worker and returns at once; failures while it is shown are
  // not reported back. An error when the notification cannot be taken: past the bound of
  // the waiting notifications (notification_queue.hpp), or when no worker can be started.
  virtual Result<void> show_notification(DesktopNotification notification) = 0;
  // Opens a URI or a path with the desktop's default program; no shell is involved.
  virtual Result<void> open_uri(const std::string& uri) = 0;
};

// Makes the runtime for the application that the context describes; the shell calls it once,
// with the context the application is built with.
using RuntimeFactory = std::function<std::unique_ptr<Runtime>(const AppContext& context)>;

}  // namespace ostrel
