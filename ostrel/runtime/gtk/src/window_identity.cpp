#include "window_identity.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace ostrel {
namespace {

#ifdef GDK_WINDOWING_WAYLAND
// GTK 3 creates the Wayland toplevel when the window is mapped and gives it the program's
// name; the app_id is set right after, before the window's first frame, which is when the
// compositor maps it.
void on_map(GtkWidget* widget, gpointer data) {
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) return;
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    gdk_wayland_window_set_application_id(gdk, static_cast<const char*>(data));
  }
}
#endif

}  // namespace

void set_window_identity(GtkWindow* window, const std::string& application_id) {
  if (application_id.empty()) return;
  // X11: read when the window is realized; other backends ignore it.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, application_id.c_str(), application_id.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
#ifdef GDK_WINDOWING_WAYLAND
  g_signal_connect_data(window, "map", G_CALLBACK(on_map), g_strdup(application_id.c_str()),
                        [](gpointer data, GClosure*) { g_free(data); }, G_CONNECT_AFTER);
#endif
}

}  // namespace ostrel
