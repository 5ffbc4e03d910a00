#pragma once
// The window's identity on the desktop: the application identifier as the X11 WM_CLASS and
// as the Wayland app_id, so that the desktop ties the window to its notifications (which
// carry the same identifier as their desktop-entry) and to the program's desktop entry.

#include <gtk/gtk.h>

#include <string>

namespace ostrel {

// Called once on a window that is not realized yet. An empty identifier leaves GTK's
// default (the program's name).
void set_window_identity(GtkWindow* window, const std::string& application_id);

}  // namespace ostrel
