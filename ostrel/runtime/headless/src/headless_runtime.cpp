/*
 * Implements Runtime for tests by forwarding to a shared HeadlessWorld: creating a window appends
 * a record to the world, and each later per-window call records into that window only while it is
 * open, ignoring unknown or closed ids. HeadlessWorld::run owns the loop, which runs posted tasks
 * one at a time until quit() or until no window is open and no task waits. The test-side methods
 * (page_call, close_window, navigate, menu_event) stand in for the desktop and page by calling the
 * shell's hooks directly. Only the task queue and the three flags are guarded by the mutex; window
 * records, hooks and the recorded lists are touched on the loop thread only.
 */
#include "ostrel/headless_runtime.hpp"

#include <algorithm>

namespace ostrel {

class HeadlessRuntime final : public Runtime {
 public:
  explicit HeadlessRuntime(std::shared_ptr<HeadlessWorld> world) : world_(std::move(world)) {}

  Result<int> run(Hooks hooks) override {
    // Checked before the world's run, so started_ stays false and no hook is ever stored.
    if (world_->fail_start) return make_error(*world_->fail_start);
    return world_->run(std::move(hooks));
  }
  void quit() override { world_->quit(); }
  bool post(std::function<void()> task) override { return world_->post(std::move(task)); }

  Result<WindowId> create_window(const WindowCreateRequest& request) override {
    if (world_->fail_window_creation) return make_error(*world_->fail_window_creation);
    HeadlessWindow window;
    // Ids start at 1 and are never reused, so 0 is left free to mean "no window" in page_call and
    // menu_event.
    window.id = world_->next_id_++;
    window.label = request.definition ? request.definition->label : request.webview_label;
    window.webview_label = request.webview_label;
    window.start_url = request.start_url;
    window.url = request.start_url;
    window.init_scripts = request.init_scripts;
    if (request.definition) {
      window.definition = *request.definition;
      window.titles.push_back(request.definition->title);
    } else {
      // An empty title keeps title(), which reads titles.back(), valid for windows created without
      // a definition.
      window.titles.emplace_back();
    }
    window.has_icon = request.icon.has_value();
    window.application_id = request.application_id;
    // A deque keeps references to earlier records valid across push_back, so HeadlessWindow
    // pointers handed out earlier stay usable.
    world_->windows_.push_back(std::move(window));
    return world_->windows_.back().id;
  }

  void eval_script(WindowId id, const std::string& script) override {
    if (auto* w = open(id)) w->scripts.push_back(script);
  }
  void set_title(WindowId id, const std::string& title) override {
    if (auto* w = open(id)) w->titles.push_back(title);
  }
  void request_user_attention(WindowId id, std::optional<AttentionLevel> level) override {
    auto* w = open(id);
    if (!w) return;
    // Only a window that is both active and not minimized skips the request; an active but
    // minimized window records it.
    if (w->active && !w->minimized) {
      ++w->attention_skipped;
      return;
    }
    // A nullopt level is recorded as well, and it also clears the request in force.
    w->attention.push_back(level);
    w->attention_state = level;
  }
  std::optional<WindowState> window_state(WindowId id) override {
    auto* w = open(id);
    if (!w) return std::nullopt;
    WindowState state;
    state.title = w->title();
    state.focused = w->active;
    state.minimized = w->minimized;
    if (w->definition) {
      // Sizes come from the definition only; a window without one reports default-constructed
      // sizes and resizable.
      state.inner_size = {static_cast<std::uint32_t>(w->definition->width),
                          static_cast<std::uint32_t>(w->definition->height)};
      state.outer_size = state.inner_size;
      state.resizable = w->definition->resizable;
    }
    return state;
  }
  void window_action(WindowId id, WindowAction action) override {
    if (auto* w = open(id)) w->actions.push_back(action);
  }
  // One fixed monitor stands for every query; current_monitor also gives nullopt for a closed or
  // unknown window.
  std::vector<MonitorInfo> monitors() override { return {monitor()}; }
  std::optional<MonitorInfo> current_monitor(WindowId id) override {
    if (!open(id)) return std::nullopt;
    return monitor();
  }
  std::optional<MonitorInfo> primary_monitor() override { return monitor(); }
  PhysicalPosition cursor_position() override { return {}; }
  void popup_menu(WindowId id, const MenuNode& menu, std::optional<PhysicalPosition>) override {
    if (auto* w = open(id)) w->popups.push_back(menu);
  }
  void set_window_menu(WindowId id, std::optional<MenuNode> menu) override {
    if (auto* w = open(id)) w->menu = std::move(menu);
  }
  Result<void> show_notification(DesktopNotification notification) override {
    // A full bounded queue makes push fail; that error is returned and nothing is shown. When not
    // holding, everything waiting is shown, including notifications held earlier.
    if (auto queued = world_->waiting_notifications.push(std::move(notification)); !queued)
      return queued;
    if (!world_->hold_notifications) world_->show_held_notifications();
    return {};
  }
  Result<void> open_uri(const std::string& uri) override {
    if (world_->fail_open_uri) return make_error(*world_->fail_open_uri);
    world_->opened_uris.push_back(uri);
    return {};
  }

 private:
  // Null both for an id never created and for a window already closed.
  HeadlessWindow* open(WindowId id) {
    auto* w = world_->window_by_id(id);
    return w && w->open ? w : nullptr;
  }
  static MonitorInfo monitor() {
    MonitorInfo info;
    info.name = "headless";
    info.size = {1920, 1080};
    info.work_area_size = {1920, 1080};
    return info;
  }

  std::shared_ptr<HeadlessWorld> world_;
};

HeadlessWindow* HeadlessWorld::window(std::string_view label) {
  // The newest window of that label: a label may be reused after a close.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->label == label) return &*it;
  }
  return nullptr;
}

// A linear scan; ids are unique, so the first match is the only one.
HeadlessWindow* HeadlessWorld::window_by_id(WindowId id) {
  for (auto& w : windows_) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

// Called inside run's wait predicate, under the lock; windows_ is changed only on the loop thread,
// so this read does not race.
std::size_t HeadlessWorld::open_windows() const {
  return static_cast<std::size_t>(
      std::count_if(windows_.begin(), windows_.end(), [](const HeadlessWindow& w) { return w.open; }));
}

bool HeadlessWorld::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool HeadlessWorld::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool HeadlessWorld::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // After the loop ends the task is refused rather than queued where nothing would run it.
    if (ended_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void HeadlessWorld::show_held_notifications() {
  while (auto next = waiting_notifications.pop()) notifications.push_back(std::move(*next));
}

// quit_ is tested before the queue in run, so tasks still queued at quit are dropped, not run.
void HeadlessWorld::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

bool HeadlessWorld::run_one() {
  std::function<void()> task;
  {
    // The task is taken out and the lock released before it runs, so a task may call post or drain
    // without locking the non-recursive mutex twice.
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    task = std::move(queue_.front());
    queue_.pop_front();
  }
  ++tasks_run_;
  task();
  return true;
}

// Keeps going until the queue is empty, so tasks posted by drained tasks also run here.
void HeadlessWorld::drain() {
  while (run_one()) {
  }
}

int HeadlessWorld::run(Runtime::Hooks hooks) {
  hooks_ = std::move(hooks);
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  // Marks the end on every way out of run, including an exception from a task. The swapped-out
  // tasks are destroyed after the lock is released, because destroying their captures could call
  // post, which takes the same mutex.
  struct EndGuard {
    HeadlessWorld& world;
    ~EndGuard() {
      std::deque<std::function<void()>> dropped;
      {
        std::lock_guard lock(world.mutex_);
        world.ended_ = true;
        dropped.swap(world.queue_);
      }
      world.hooks_ = {};
    }
  } guard{*this};

  // on_started is posted after on_ready returns, so any tasks on_ready posted run before it.
  if (hooks_.on_ready) hooks_.on_ready();
  if (on_started) {
    post([this] { on_started(*this); });
  }
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // With no on_started, no window and nothing posted, the predicate holds at once and the loop
      // ends immediately.
      wake_.wait(lock, [&] { return quit_ || !queue_.empty() || open_windows() == 0; });
      if (quit_) break;
      // Reached only when no window is open and no task waits: the run's natural end.
      if (queue_.empty()) break;  // no window left and nothing to do
    }
    // Runs without the lock held; run_one takes it only to pop.
    run_one();
  }
  return 0;
}

namespace {

// The body the page script would send for the call, read as an engine reads a request body.
PageCallBody body_of(HeadlessPageCall& call, const std::shared_ptr<HeadlessCallOutcome>& outcome) {
  // An explicit body wins; otherwise a JSON payload is sent as its dumped text and a byte payload
  // as raw bytes.
  HeadlessBody sent;
  if (call.body) {
    sent = std::move(*call.body);
  } else if (const auto* value = std::get_if<nlohmann::json>(&call.payload)) {
    sent = {"application/json", value->dump()};
  } else {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(call.payload);
    sent = {"application/octet-stream", std::string(bytes.begin(), bytes.end())};
  }
  PageCallBody body;
  body.content_type = std::move(sent.content_type);
  // The bytes are shared, so read may be called more than once. body_read is set even when the
  // size is over the limit; e.g. 10 bytes with limit 8 gives nullopt but is still counted as read.
  body.read = [bytes = std::make_shared<const std::string>(std::move(sent.bytes)),
               outcome](std::size_t limit) -> std::optional<std::vector<std::uint8_t>> {
    outcome->body_read = true;
    if (bytes->size() > limit) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  };
  return body;
}

}  // namespace

std::shared_ptr<HeadlessCallOutcome> HeadlessWorld::page_call(HeadlessPageCall call) {
  auto outcome = std::make_shared<HeadlessCallOutcome>();
  calls.push_back(outcome);
  PageCall page;
  HeadlessWindow* w = window(call.window_label);
  // An unknown or closed label gives window 0, but the call is still delivered to the hook.
  page.window = w && w->open ? w->id : 0;
  page.webview_label = call.webview_label.value_or(call.window_label);
  page.origin = std::move(call.origin);
  page.command = std::move(call.command);
  page.invoke_key = std::move(call.invoke_key);
  page.body = body_of(call, outcome);
  page.headers = std::move(call.headers);
  // Every respond is counted and the last reply replaces any earlier one, so a test can check for
  // exactly one reply.
  page.respond = [outcome](PageReply reply) {
    ++outcome->replies;
    outcome->reply = std::move(reply);
  };
  page.drop = [outcome] { outcome->dropped = true; };
  // Without an on_page_call hook the outcome stays empty: no reply, not dropped and body unread.
  if (hooks_.on_page_call) hooks_.on_page_call(std::move(page));
  return outcome;
}

// Acts on the newest window of the label; closing it a second time is a no-op, so the destroyed
// hook fires once per window.
void HeadlessWorld::close_window(std::string_view label) {
  HeadlessWindow* w = window(label);
  if (!w || !w->open) return;
  w->open = false;
  if (hooks_.on_window_destroyed) hooks_.on_window_destroyed(w->id);
}

void HeadlessWorld::navigate(std::string_view label, std::string url) {
  HeadlessWindow* w = window(label);
  if (!w || !w->open) return;
  w->url = std::move(url);
  // Counts every commit, including a reload of the same address.
  ++w->documents_committed;
  if (hooks_.on_document_committed) hooks_.on_document_committed(w->id);
}

void HeadlessWorld::reload(std::string_view label) {
  HeadlessWindow* w = window(label);
  // Passes the current address back through navigate, which does its own open check, so a closed
  // window does not commit.
  if (w) navigate(label, w->url);
}

void HeadlessWorld::set_active(std::string_view label, bool active) {
  HeadlessWindow* w = window(label);
  if (!w) return;
  w->active = active;
  // Focusing clears the request in force; later unfocusing does not bring it back.
  if (active) w->attention_state.reset();
}

void HeadlessWorld::set_minimized(std::string_view label, bool minimized) {
  // Applies to closed windows too; only request_user_attention reads the flag.
  if (HeadlessWindow* w = window(label)) w->minimized = minimized;
}

void HeadlessWorld::menu_event(std::string_view label, std::string item_id) {
  HeadlessWindow* w = window(label);
  // An unknown label gives id 0. A closed window still reports its own id, since no open check is
  // made here.
  if (hooks_.on_menu_event) hooks_.on_menu_event(w ? w->id : 0, std::move(item_id));
}

RuntimeFactory headless_runtime_factory(std::shared_ptr<HeadlessWorld> world) {
  // Each call builds a new runtime over the same world, so every run records into one
  // HeadlessWorld; the AppContext is not read.
  return [world](const AppContext&) -> std::unique_ptr<Runtime> {
    return std::make_unique<HeadlessRuntime>(world);
  };
}

}  // namespace ostrel
