#pragma once
// A runtime without a display, for tests: a deterministic event loop (a task queue run on
// the thread that calls run()) and windows that only record what was done to them.
//
// A test keeps the HeadlessWorld, hands headless_runtime_factory(world) to the shell, and
// acts from inside the loop: world->on_started runs as the first task after the loop's
// ready event; from there (or any later task) it sends page calls, closes windows and
// posts more tasks. The loop ends on quit(), or when no window is open and no task is
// queued. Everything stays readable after the loop has ended.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/notification_queue.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel {

struct HeadlessWindow {
  WindowId id = 0;
  std::string label;
  std::string webview_label;
  std::string start_url;
  std::string url;              // the page's address: the start URL, then the last navigation
  int documents_committed = 0;  // by navigate and reload
  std::vector<std::string> init_scripts;
  std::optional<WindowDefinition> definition;
  bool has_icon = false;
  std::string application_id;
  bool open = true;

  std::vector<std::string> titles;  // every title set, the creation title first
  // Attention requests that took effect (not skipped), in order.
  std::vector<std::optional<AttentionLevel>> attention;
  std::size_t attention_skipped = 0;          // skipped: active and not minimized
  std::optional<AttentionLevel> attention_state;  // the request in force
  bool active = false;
  bool minimized = false;

  std::vector<std::string> scripts;  // eval_script, in order
  std::vector<WindowAction> actions;
  std::optional<MenuNode> menu;
  std::vector<MenuNode> popups;

  const std::string& title() const { return titles.back(); }
};

// What became of one page call.
struct HeadlessCallOutcome {
  std::optional<PageReply> reply;
  int replies = 0;  // how many times respond was called
  bool dropped = false;
  bool body_read = false;  // whether the shell asked for the call's body
};

// A body as a page sends it: the bytes, and the Content-Type they come with.
struct HeadlessBody {
  std::string content_type;
  std::string bytes;
};

struct HeadlessPageCall {
  std::string window_label;               // the calling window (by label)
  std::optional<std::string> webview_label;  // defaults to the window's label
  std::string origin = std::string(kContentOrigin);
  std::string command;
  // The arguments, sent as the page script sends them: a JSON value as its text with
  // "application/json", bytes as they are with "application/octet-stream".
  Payload payload = nlohmann::json::object();
  // The body itself, sent in place of `payload` when set.
  std::optional<HeadlessBody> body;
  std::optional<std::string> invoke_key;
  Headers headers;
};

class HeadlessWorld {
 public:
  // Set before the run.
  std::function<void(HeadlessWorld&)> on_started;
  std::optional<std::string> fail_start;            // run() answers this error, no loop runs
  std::optional<std::string> fail_window_creation;  // create_window answers this error
  std::optional<std::string> fail_open_uri;         // open_uri answers this error
  // Notifications wait in the runtime's bounded queue instead of being shown at once, as
  // behind a notification server that does not answer, until show_held_notifications().
  bool hold_notifications = false;

  // Loop thread (inside on_started or a task).
  std::shared_ptr<HeadlessCallOutcome> page_call(HeadlessPageCall call);
  void close_window(std::string_view label);
  // The window's page view commits a new document: another address, or the same again.
  void navigate(std::string_view label, std::string url);
  void reload(std::string_view label);
  // Focusing a window ends the attention request in force, as a desktop does.
  void set_active(std::string_view label, bool active);
  void set_minimized(std::string_view label, bool minimized);
  void menu_event(std::string_view label, std::string item_id);
  // Runs every queued task now (re-entrant; for tests that want results in place).
  void drain();
  // Shows every notification that waits, oldest first (hold_notifications stays as it is).
  void show_held_notifications();
  void quit();

  // Any thread: what Runtime::post does. False once the loop has ended.
  bool post(std::function<void()> task);

  // Records (read on the loop thread, or after the loop has ended).
  HeadlessWindow* window(std::string_view label);
  const std::deque<HeadlessWindow>& windows() const { return windows_; }
  std::vector<std::shared_ptr<HeadlessCallOutcome>> calls;  // every page_call, in order
  std::vector<DesktopNotification> notifications;  // shown, in order
  NotificationQueue waiting_notifications;          // taken, not shown yet
  std::vector<std::string> opened_uris;
  bool started() const;
  bool ended() const;
  int tasks_run() const { return tasks_run_; }

 private:
  friend class HeadlessRuntime;
  int run(Runtime::Hooks hooks);
  HeadlessWindow* window_by_id(WindowId id);
  std::size_t open_windows() const;
  bool run_one();

  Runtime::Hooks hooks_;
  std::deque<HeadlessWindow> windows_;
  WindowId next_id_ = 1;
  int tasks_run_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
  bool ended_ = false;
  bool quit_ = false;
};

RuntimeFactory headless_runtime_factory(std::shared_ptr<HeadlessWorld> world);

}  // namespace ostrel
