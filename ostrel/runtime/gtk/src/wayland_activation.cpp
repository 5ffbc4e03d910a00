#include "wayland_activation.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"
#endif

namespace ostrel {

#ifdef GDK_WINDOWING_WAYLAND

// The compositor's activation interface, reached through an event queue of our own, so
// that waiting for its answers never dispatches GDK's events.
struct WaylandActivation::Connection {
  GdkDisplay* gdk_display = nullptr;
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  xdg_activation_v1* activation = nullptr;

  ~Connection() {
    if (activation) xdg_activation_v1_destroy(activation);
    if (display) wl_display_flush(display);
    if (queue) wl_event_queue_destroy(queue);
  }
};

namespace {

struct GlobalSearch {
  std::optional<std::uint32_t> name;
};

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
               std::uint32_t) {
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    static_cast<GlobalSearch*>(data)->name = name;
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

void on_token_done(void* data, xdg_activation_token_v1*, const char* token) {
  *static_cast<std::optional<std::string>*>(data) = token ? token : "";
}

constexpr xdg_activation_token_v1_listener kTokenListener = {on_token_done};

}  // namespace

WaylandActivation::WaylandActivation() = default;
WaylandActivation::~WaylandActivation() = default;

void WaylandActivation::request_attention(GtkWindow* window) {
  GdkDisplay* gdk_display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display)) return;

  if (!looked_up_) {
    looked_up_ = true;
    auto connection = std::make_unique<Connection>();
    connection->gdk_display = gdk_display;
    connection->display = gdk_wayland_display_get_wl_display(gdk_display);
    connection->queue = wl_display_create_queue(connection->display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(connection->display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), connection->queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    GlobalSearch search;
    wl_registry_add_listener(registry, &kRegistryListener, &search);
    if (wl_display_roundtrip_queue(connection->display, connection->queue) >= 0 && search.name) {
      connection->activation = static_cast<xdg_activation_v1*>(
          wl_registry_bind(registry, *search.name, &xdg_activation_v1_interface, 1));
    }
    wl_registry_destroy(registry);
    if (connection->activation) connection_ = std::move(connection);
  }
  if (!connection_ || connection_->gdk_display != gdk_display) return;

  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  wl_surface* surface = gdk_window ? gdk_wayland_window_get_wl_surface(gdk_window) : nullptr;
  if (!surface) return;

  // A token for the window's own surface, then the activation with it. The compositor
  // answers the commit with the token; one round trip on our queue brings it. A token
  // that has not come by then is given up (its late answer is dropped with the object).
  std::optional<std::string> token;
  xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(connection_->activation);
  xdg_activation_token_v1_add_listener(request, &kTokenListener, &token);
  xdg_activation_token_v1_set_surface(request, surface);
  xdg_activation_token_v1_commit(request);
  const bool answered = wl_display_roundtrip_queue(connection_->display, connection_->queue) >= 0;
  xdg_activation_token_v1_destroy(request);
  if (answered && token) {
    xdg_activation_v1_activate(connection_->activation, token->c_str(), surface);
  }
  wl_display_flush(connection_->display);
}

#else  // a GTK without its Wayland backend

struct WaylandActivation::Connection {};
WaylandActivation::WaylandActivation() = default;
WaylandActivation::~WaylandActivation() = default;
void WaylandActivation::request_attention(GtkWindow*) {}

#endif

}  // namespace ostrel
