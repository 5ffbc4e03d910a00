// The runtime on GTK 3 and WebKitGTK. Everything here runs on the loop thread except post()
// and the answers of page calls, which may come from any thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "callback_guard.hpp"
#include "icon.hpp"
#include "menus.hpp"
#include "notifier.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/runtime_gtk.hpp"
#include "ostrel/user_folders.hpp"
#include "scheme_handlers.hpp"
#include "task_queue.hpp"
#include "wayland_activation.hpp"
#include "window_identity.hpp"

namespace ostrel {
namespace {

// An informational attention request stands this long.
constexpr guint kInformationalAttentionSeconds = 3;

int to_pixels(double logical) { return static_cast<int>(std::lround(logical)); }

std::string owned(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

MonitorInfo monitor_info(GdkMonitor* monitor) {
  MonitorInfo info;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  info.position = {geometry.x * scale, geometry.y * scale};
  info.size = {static_cast<std::uint32_t>(geometry.width * scale),
               static_cast<std::uint32_t>(geometry.height * scale)};
  info.work_area_position = {work_area.x * scale, work_area.y * scale};
  info.work_area_size = {static_cast<std::uint32_t>(work_area.width * scale),
                         static_cast<std::uint32_t>(work_area.height * scale)};
  info.scale_factor = scale;
  return info;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended";
  }
  return "ended";
}

constexpr const char* kPageLostHtml =
    "<!doctype html><meta charset=\"utf-8\"><title>Page stopped</title>"
    "<body style=\"font:15px sans-serif;margin:40px\"><p>The page stopped working twice in a "
    "row and was not reloaded again.</p><p>Close the window and open the program again.</p>";

class GtkRuntime;

struct WindowEntry {
  GtkRuntime* runtime = nullptr;
  WindowId id = 0;
  std::string label;
  std::string webview_label;
  GtkWindow* window = nullptr;
  GtkWidget* box = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkWidget* popup = nullptr;
  GtkAccelGroup* accels = nullptr;
  guint attention_timer = 0;
  GdkWindowState state = GdkWindowState(0);
  // Set when the page process ended and the page was reloaded; cleared by a finished load.
  bool reloaded_after_crash = false;
};

class GtkRuntime final : public Runtime, private SchemeHost {
 public:
  explicit GtkRuntime(const AppContext& context)
      : identifier_(context.config.identifier), tasks_(std::make_shared<TaskQueue>()) {}

  ~GtkRuntime() override {
    notifier_.reset();
    if (context_) g_object_unref(context_);
  }

  Result<int> run(Hooks hooks) override {
    hooks_ = std::move(hooks);
    if (!names_one_folder(identifier_)) {
      fatal_stop("the application identifier \"" + identifier_ +
                 "\" cannot name the web-site data folder");
    }
    // Pages are painted in software (see new_page_view), so the UI process needs no GL
    // display to take the page's buffers. With the DMA-BUF renderer, the first view made
    // already opens an EGL display here and loads the GL driver; without it that waits for
    // the first page process, which starts after the window is shown (see create_window).
    // A value set by the user is kept.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) {
      return make_error("failed to initialise GTK (no display?)");
    }
    tasks_->set_loop_thread();
    if (auto made = create_web_context(); !made) return made.error();

    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          guarded([&] {
            auto* self = static_cast<GtkRuntime*>(data);
            if (self->hooks_.on_ready) self->hooks_.on_ready();
          });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);

    running_ = true;
    if (!quit_requested_) gtk_main();
    running_ = false;
    tasks_->close();
    close_remaining_windows();
    return 0;
  }

  void quit() override {
    quit_requested_ = true;
    if (running_ && gtk_main_level() > 0) gtk_main_quit();
  }

  bool post(std::function<void()> task) override { return tasks_->post(std::move(task)); }

  Result<WindowId> create_window(const WindowCreateRequest& request) override;

  void eval_script(WindowId window, const std::string& script) override {
    if (auto* entry = find(window)) {
      webkit_web_view_evaluate_javascript(entry->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }

  void set_title(WindowId window, const std::string& title) override {
    if (auto* entry = find(window)) gtk_window_set_title(entry->window, title.c_str());
  }

  void request_user_attention(WindowId window, std::optional<AttentionLevel> level) override;
  std::optional<WindowState> window_state(WindowId window) override;
  void window_action(WindowId window, WindowAction action) override;
  std::vector<MonitorInfo> monitors() override;
  std::optional<MonitorInfo> current_monitor(WindowId window) override;
  std::optional<MonitorInfo> primary_monitor() override;
  PhysicalPosition cursor_position() override;
  void popup_menu(WindowId window, const MenuNode& menu,
                  std::optional<PhysicalPosition> at) override;
  void set_window_menu(WindowId window, std::optional<MenuNode> menu) override;

  Result<void> show_notification(DesktopNotification notification) override {
    if (!notifier_) notifier_ = std::make_unique<Notifier>();
    return notifier_->show(std::move(notification));
  }

  Result<void> open_uri(const std::string& uri) override;

 private:
  // SchemeHost
  std::optional<ViewIdentity> view_identity(WebKitWebView* view) override {
    for (auto& [id, entry] : windows_) {
      if (entry->view == view) return ViewIdentity{id, entry->webview_label};
    }
    return std::nullopt;
  }
  void deliver_page_call(PageCall call) override {
    if (hooks_.on_page_call) {
      hooks_.on_page_call(std::move(call));
    } else {
      call.drop();
    }
  }
  std::optional<ServedAsset> serve_asset(std::string_view path) override {
    if (!hooks_.serve_asset) return std::nullopt;
    return hooks_.serve_asset(path);
  }
  std::shared_ptr<TaskQueue> task_queue() override { return tasks_; }

  Result<void> create_web_context();
  WebKitWebView* new_page_view(const WindowDefinition& def, const WindowCreateRequest& request);
  void close_remaining_windows();
  WindowEntry* find(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  MenuActions menu_actions(WindowId window);
  void run_predefined(WindowId window, const std::string& id);

  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static void on_active_changed(GObject*, GParamSpec*, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data);
  static void clear_attention(WindowEntry* entry);

  std::string identifier_;
  Hooks hooks_;
  std::shared_ptr<TaskQueue> tasks_;
  WebKitWebContext* context_ = nullptr;
  std::map<WindowId, std::unique_ptr<WindowEntry>> windows_;
  WindowId next_window_ = 1;
  bool running_ = false;
  bool quit_requested_ = false;
  bool closing_all_ = false;
  std::unique_ptr<Notifier> notifier_;
  WaylandActivation wayland_activation_;
};

Result<void> GtkRuntime::create_web_context() {
  const EnvironmentLookup environment = process_environment();
  auto data_dir = app_folder(environment, identifier_, UserFolder::Data);
  if (!data_dir) return make_error("no folder for the web-site data: " + data_dir.error().message);
  auto cache_dir = app_folder(environment, identifier_, UserFolder::Cache);
  if (!cache_dir) return make_error("no folder for the web cache: " + cache_dir.error().message);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir->c_str(), "base-cache-directory", cache_dir->c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  const std::string cookies = owned(g_build_filename(data_dir->c_str(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(manager);
  register_shell_schemes(context_, this);
  return {};
}

// The page view of a window, with its scripts and settings; not yet in the window.
WebKitWebView* GtkRuntime::new_page_view(const WindowDefinition& def,
                                         const WindowCreateRequest& request) {
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  for (const auto& source : request.init_scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, def.devtools.value_or(false));
  webkit_settings_set_enable_javascript(settings, !def.javascript_disabled);
  if (def.user_agent) webkit_settings_set_user_agent(settings, def.user_agent->c_str());
  // Pages are painted in software: the page process sets up no GL surfaces, which shows the
  // first page sooner and keeps about 75 MiB out of the page process.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Every document the view commits is a new one: going back or forward loads the page
  // afresh instead of restoring it from the page cache. What a document set up in the
  // shell (its listeners) ends when the view commits another (on_document_committed), so
  // a restored document would believe it still had them.
  webkit_settings_set_enable_page_cache(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", scripts, "settings", settings,
                                            "is-ephemeral", def.incognito ? TRUE : FALSE, nullptr));
  g_object_unref(scripts);
  g_object_unref(settings);
  if (def.background_color) {
    const GdkRGBA color{def.background_color->r / 255.0, def.background_color->g / 255.0,
                        def.background_color->b / 255.0, def.background_color->a / 255.0};
    webkit_web_view_set_background_color(view, &color);
  }
  if (!def.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view));
  // The minimum is the page view's: the window's inner area never gets smaller.
  if (def.min_width || def.min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(view), def.min_width ? to_pixels(*def.min_width) : -1,
                                def.min_height ? to_pixels(*def.min_height) : -1);
  }
  if (!def.resizable) {
    // A fixed window keeps the configured inner size.
    gtk_widget_set_size_request(GTK_WIDGET(view), to_pixels(def.width), to_pixels(def.height));
  }
  return view;
}

Result<WindowId> GtkRuntime::create_window(const WindowCreateRequest& request) {
  if (!request.definition) return make_error("the window request carries no definition");
  if (!context_) return make_error("windows are created while the event loop runs");
  const WindowDefinition& def = *request.definition;

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, def.title.c_str());
  gtk_window_set_default_size(window, to_pixels(def.width), to_pixels(def.height));
  if (def.max_width || def.max_height) {
    GdkGeometry geometry{};
    geometry.max_width = def.max_width ? to_pixels(*def.max_width) : G_MAXSHORT;
    geometry.max_height = def.max_height ? to_pixels(*def.max_height) : G_MAXSHORT;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MAX_SIZE);
  }
  gtk_window_set_resizable(window, def.resizable);
  if (def.x && def.y) {
    gtk_window_move(window, to_pixels(*def.x), to_pixels(*def.y));
  } else if (def.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(window, def.decorations);
  gtk_window_set_deletable(window, def.closable);
  gtk_window_set_keep_above(window, def.always_on_top);
  gtk_window_set_keep_below(window, def.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, def.skip_taskbar);
  gtk_window_set_focus_on_map(window, def.focus);
  gtk_window_set_accept_focus(window, def.focusable);
  if (def.visible_on_all_workspaces) gtk_window_stick(window);
  set_window_identity(window, request.application_id);
  if (def.window_classname) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(window, def.window_classname->c_str(), def.window_classname->c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (request.icon) {
    if (GdkPixbuf* icon = pixbuf_from_icon(*request.icon)) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(box);
  if (def.maximized) gtk_window_maximize(window);
  if (def.fullscreen) gtk_window_fullscreen(window);

  // The window goes on screen before its view is made. The first load of the context
  // starts the page process, and for it WebKit opens an EGL display in this process and
  // loads the GL driver, which takes longer than all of the above; and a load begun while
  // the view is in no window yet shows its page sooner than one begun in a view that is
  // already in its window. So: the window, then the view and its load, then the view into
  // the window.
  if (def.visible) {
    gtk_widget_show(GTK_WIDGET(window));
    if (def.focus) gtk_window_present(window);
    // What runs next on this turn of the loop (the view, its load, the shell's setup hook)
    // keeps the loop from flushing the display for a while: the map goes out now.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
  }
  WebKitWebView* view = new_page_view(def, request);
  webkit_web_view_load_uri(view, request.start_url.c_str());
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(view));
  // GTK gives a window's first focusable child the keyboard focus when the window is
  // shown; the view came after that.
  gtk_widget_grab_focus(GTK_WIDGET(view));

  auto entry = std::make_unique<WindowEntry>();
  entry->runtime = this;
  entry->id = next_window_++;
  entry->label = def.label;
  entry->webview_label = request.webview_label;
  entry->window = window;
  entry->box = box;
  entry->view = view;
  entry->accels = gtk_accel_group_new();
  gtk_window_add_accel_group(window, entry->accels);
  g_object_unref(entry->accels);  // the window holds it

  // Connected after the show: the events they follow come through the loop.
  WindowEntry* raw = entry.get();
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), raw);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
  const WindowId id = raw->id;
  windows_.emplace(id, std::move(entry));
  return id;
}

void GtkRuntime::close_remaining_windows() {
  closing_all_ = true;
  while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
  closing_all_ = false;
}

void GtkRuntime::on_destroy(GtkWidget*, gpointer data) {
  guarded([&] {
    auto* entry = static_cast<WindowEntry*>(data);
    GtkRuntime* self = entry->runtime;
    const WindowId id = entry->id;
    if (entry->attention_timer) g_source_remove(entry->attention_timer);
    g_signal_handlers_disconnect_by_data(entry->window, entry);
    g_signal_handlers_disconnect_by_data(entry->view, entry);
    self->windows_.erase(id);  // entry is gone from here on
    if (self->closing_all_) return;
    if (self->hooks_.on_window_destroyed) self->hooks_.on_window_destroyed(id);
    if (self->windows_.empty() && self->running_ && gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkRuntime::clear_attention(WindowEntry* entry) {
  if (entry->attention_timer) {
    g_source_remove(entry->attention_timer);
    entry->attention_timer = 0;
  }
  gtk_window_set_urgency_hint(entry->window, FALSE);
}

gboolean GtkRuntime::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  guarded([&] { clear_attention(static_cast<WindowEntry*>(data)); });
  return FALSE;
}

void GtkRuntime::on_active_changed(GObject*, GParamSpec*, gpointer data) {
  guarded([&] {
    auto* entry = static_cast<WindowEntry*>(data);
    if (gtk_window_is_active(entry->window)) clear_attention(entry);
  });
}

gboolean GtkRuntime::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  guarded([&] { static_cast<WindowEntry*>(data)->state = event->new_window_state; });
  return FALSE;
}

// WebKit reports the loads of the view's main frame only. COMMITTED comes once per new
// document, when its content starts to arrive (after any redirects, before its scripts
// run); a navigation within the same document (a fragment, the history API) commits
// nothing, and a load that fails before any content arrived leaves the document as it was.
void GtkRuntime::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  guarded([&] {
    auto* entry = static_cast<WindowEntry*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      if (entry->runtime->hooks_.on_document_committed) {
        entry->runtime->hooks_.on_document_committed(entry->id);
      }
    } else if (event == WEBKIT_LOAD_FINISHED) {
      entry->reloaded_after_crash = false;
    }
  });
}

void GtkRuntime::on_web_process_terminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  guarded([&] {
    auto* entry = static_cast<WindowEntry*>(data);
    const std::string what = "the page process of window '" + entry->label + "' " +
                             termination_text(reason);
    if (!entry->reloaded_after_crash) {
      entry->reloaded_after_crash = true;
      stderr_line(what + "; reloading the page");
      webkit_web_view_reload(view);
    } else {
      stderr_line(what + " again before the page had loaded; not reloading it");
      const char* uri = webkit_web_view_get_uri(view);
      webkit_web_view_load_alternate_html(view, kPageLostHtml, uri ? uri : "about:blank",
                                          nullptr);
    }
  });
}

void GtkRuntime::request_user_attention(WindowId window, std::optional<AttentionLevel> level) {
  WindowEntry* entry = find(window);
  if (!entry) return;
  // Whatever the level, the withdrawal included: nothing for the active, unminimized window.
  const bool minimized = (entry->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (gtk_window_is_active(entry->window) && !minimized) return;
  if (!level) {
    clear_attention(entry);
    return;
  }
  if (entry->attention_timer) {  // a pending informational end is replaced
    g_source_remove(entry->attention_timer);
    entry->attention_timer = 0;
  }
  gtk_window_set_urgency_hint(entry->window, TRUE);  // X11
  wayland_activation_.request_attention(entry->window);
  if (*level == AttentionLevel::Informational) {
    entry->attention_timer = g_timeout_add_seconds(
        kInformationalAttentionSeconds,
        [](gpointer data) -> gboolean {
          guarded([&] {
            auto* e = static_cast<WindowEntry*>(data);
            e->attention_timer = 0;
            gtk_window_set_urgency_hint(e->window, FALSE);
          });
          return G_SOURCE_REMOVE;
        },
        entry);
  }
}

std::optional<WindowState> GtkRuntime::window_state(WindowId window) {
  WindowEntry* entry = find(window);
  if (!entry) return std::nullopt;
  GtkWidget* widget = GTK_WIDGET(entry->window);
  WindowState state;
  const char* title = gtk_window_get_title(entry->window);
  state.title = title ? title : "";
  state.focused = gtk_window_is_active(entry->window);
  state.minimized = (entry->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  state.maximized = gtk_window_is_maximized(entry->window);
  state.fullscreen = (entry->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  state.visible = gtk_widget_get_visible(widget);
  state.decorated = gtk_window_get_decorated(entry->window);
  state.resizable = gtk_window_get_resizable(entry->window);
  state.maximizable = state.resizable;
  state.minimizable = true;
  state.closable = gtk_window_get_deletable(entry->window);
  state.enabled = gtk_widget_get_sensitive(widget);
  state.always_on_top = (entry->state & GDK_WINDOW_STATE_ABOVE) != 0;
  const int scale = gtk_widget_get_scale_factor(widget);
  state.scale_factor = scale;

  int width = 0;
  int height = 0;
  gtk_window_get_size(entry->window, &width, &height);
  state.inner_size = {static_cast<std::uint32_t>(width * scale),
                      static_cast<std::uint32_t>(height * scale)};
  state.outer_size = state.inner_size;
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    state.inner_position = {x * scale, y * scale};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    state.outer_position = {frame.x * scale, frame.y * scale};
    state.outer_size = {static_cast<std::uint32_t>(frame.width * scale),
                        static_cast<std::uint32_t>(frame.height * scale)};
  }
  return state;
}

void GtkRuntime::window_action(WindowId window, WindowAction action) {
  WindowEntry* entry = find(window);
  if (!entry) return;
  switch (action) {
    case WindowAction::Show:
      gtk_widget_show(GTK_WIDGET(entry->window));
      break;
    case WindowAction::SetFocus:
      gtk_window_present(entry->window);
      break;
    case WindowAction::Unminimize:
      gtk_window_deiconify(entry->window);
      break;
    case WindowAction::InternalToggleMaximize:
      if (!gtk_window_get_resizable(entry->window)) break;
      if (gtk_window_is_maximized(entry->window)) {
        gtk_window_unmaximize(entry->window);
      } else {
        gtk_window_maximize(entry->window);
      }
      break;
  }
}

std::vector<MonitorInfo> GtkRuntime::monitors() {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
      out.push_back(monitor_info(monitor));
    }
  }
  return out;
}

std::optional<MonitorInfo> GtkRuntime::current_monitor(WindowId window) {
  WindowEntry* entry = find(window);
  GdkDisplay* display = gdk_display_get_default();
  if (!entry || !display) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry->window));
  if (!gdk) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) return std::nullopt;
  return monitor_info(monitor);
}

std::optional<MonitorInfo> GtkRuntime::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without RandR outputs name no primary monitor; the first one stands in.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) return std::nullopt;
  return monitor_info(monitor);
}

PhysicalPosition GtkRuntime::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return {};
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return {x * scale, y * scale};
}

MenuActions GtkRuntime::menu_actions(WindowId window) {
  MenuActions actions;
  actions.on_item = [this, window](const std::string& id) {
    if (hooks_.on_menu_event) hooks_.on_menu_event(window, id);
  };
  actions.on_predefined = [this, window](const std::string& id) { run_predefined(window, id); };
  return actions;
}

void GtkRuntime::run_predefined(WindowId window, const std::string& id) {
  WindowEntry* entry = find(window);
  if (!entry) return;
  static const std::map<std::string, const char*, std::less<>> editing = {
      {"copy", WEBKIT_EDITING_COMMAND_COPY},   {"cut", WEBKIT_EDITING_COMMAND_CUT},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO}};
  if (auto it = editing.find(id); it != editing.end()) {
    webkit_web_view_execute_editing_command(entry->view, it->second);
  } else if (id == "minimize") {
    gtk_window_iconify(entry->window);
  } else if (id == "maximize") {
    window_action(window, WindowAction::InternalToggleMaximize);
  } else if (id == "fullscreen") {
    if (entry->state & GDK_WINDOW_STATE_FULLSCREEN) {
      gtk_window_unfullscreen(entry->window);
    } else {
      gtk_window_fullscreen(entry->window);
    }
  } else if (id == "close_window") {
    gtk_window_close(entry->window);
  } else if (id == "quit") {
    quit();
  }
}

void GtkRuntime::popup_menu(WindowId window, const MenuNode& menu,
                            std::optional<PhysicalPosition> at) {
  WindowEntry* entry = find(window);
  if (!entry) return;
  if (entry->popup) gtk_widget_destroy(entry->popup);
  entry->popup = popup_menu_new(menu, menu_actions(window));
  gtk_menu_attach_to_widget(GTK_MENU(entry->popup), GTK_WIDGET(entry->view),
                            [](GtkWidget* attach, GtkMenu* detached) {
                              (void)attach;
                              (void)detached;
                            });
  gtk_widget_show_all(entry->popup);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry->view));
  if (!gdk) return;  // the view is not on screen: there is nowhere to show it
  // GTK places a pop-up by the input event that asked for it. A page's call comes with none,
  // so the menu gets one of its own: a press of the pointer at the point asked for, or where
  // the pointer is now.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  double x = 0, y = 0;
  if (at) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(entry->view));
    x = static_cast<double>(at->x) / scale;
    y = static_cast<double>(at->y) / scale;
  } else if (pointer) {
    gdk_window_get_device_position_double(gdk, pointer, &x, &y, nullptr);
  }
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(gdk));
  press->button.send_event = TRUE;
  press->button.time = GDK_CURRENT_TIME;
  press->button.x = x;
  press->button.y = y;
  press->button.button = GDK_BUTTON_SECONDARY;
  if (pointer) gdk_event_set_device(press, pointer);
  const GdkRectangle rect{static_cast<int>(x), static_cast<int>(y), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(entry->popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, press);
  gdk_event_free(press);  // releases the window it holds
}

void GtkRuntime::set_window_menu(WindowId window, std::optional<MenuNode> menu) {
  WindowEntry* entry = find(window);
  if (!entry) return;
  if (entry->menu_bar) {
    gtk_widget_destroy(entry->menu_bar);
    entry->menu_bar = nullptr;
  }
  if (!menu) return;
  entry->menu_bar = menu_bar_new(*menu, menu_actions(window), entry->accels);
  gtk_box_pack_start(GTK_BOX(entry->box), entry->menu_bar, FALSE, FALSE, 0);
  gtk_widget_show_all(entry->menu_bar);
}

Result<void> GtkRuntime::open_uri(const std::string& target) {
  std::string uri = target;
  if (!g_uri_peek_scheme(target.c_str())) {
    // A path: absolute, or relative to the working folder.
    const std::string absolute = owned(g_canonicalize_filename(target.c_str(), nullptr));
    GError* error = nullptr;
    gchar* file_uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
    if (!file_uri) {
      std::string message = error ? error->message : "not a path";
      g_clear_error(&error);
      return make_error(message);
    }
    uri = owned(file_uri);
  }
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* launch = display ? gdk_display_get_app_launch_context(display) : nullptr;
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(
      uri.c_str(), launch ? G_APP_LAUNCH_CONTEXT(launch) : nullptr, &error);
  if (launch) g_object_unref(launch);
  if (!ok) {
    std::string message = error ? error->message : "no program opens it";
    g_clear_error(&error);
    return make_error(message);
  }
  return {};
}

}  // namespace

std::unique_ptr<Runtime> gtk_runtime_new(const AppContext& context) {
  return std::make_unique<GtkRuntime>(context);
}

}  // namespace ostrel
