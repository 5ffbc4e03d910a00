#pragma once
// Attention requests on Wayland sessions, through the compositor's xdg-activation-v1.
//
// GTK 3 has no attention request on Wayland (its urgency hint does nothing there). Instead
// the window asks the compositor for an activation token for its own surface and hands the
// token back with that surface. The token names no seat and no input serial, since the
// request does not come from the user's input, so compositors do not move the focus to the
// window: they mark it as wanting attention (sway and wlroots mark the view urgent, GNOME
// says the program is ready, KDE highlights its task) until the user focuses it. There is
// nothing to withdraw: the compositor clears the mark itself when the window is focused.

#include <gtk/gtk.h>

#include <memory>

namespace ostrel {

class WaylandActivation {
 public:
  WaylandActivation();
  ~WaylandActivation();
  WaylandActivation(const WaylandActivation&) = delete;
  WaylandActivation& operator=(const WaylandActivation&) = delete;

  // On the loop thread. Asks the compositor to mark the window as wanting attention. Does
  // nothing, and reports nothing, when the window is not on a Wayland display, has no
  // surface (not shown), or the compositor offers no xdg-activation-v1.
  void request_attention(GtkWindow* window);

 private:
  struct Connection;
  // Looked for at the first request on a Wayland display; null when the compositor has no
  // activation protocol (then it is not looked for again).
  std::unique_ptr<Connection> connection_;
  bool looked_up_ = false;
};

}  // namespace ostrel
