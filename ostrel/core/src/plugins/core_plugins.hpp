#pragma once
// The shell's core plugins: each one's constructor, and the list the shell starts with.

#include <vector>

#include "ostrel/plugin.hpp"

namespace ostrel {

Plugin app_plugin_new();        // "app"        (app.cpp)
Plugin event_plugin_new();      // "event"      (event.cpp)
Plugin resources_plugin_new();  // "resources"  (resources.cpp)
Plugin path_plugin_new();       // "path"       (path_plugin.cpp)
Plugin webview_plugin_new();    // "webview"    (webview_plugin.cpp)
Plugin window_plugin_new();     // "window"     (window_plugin.cpp)
Plugin image_plugin_new();      // "image"      (image_plugin.cpp)
Plugin menu_plugin_new();       // "menu"       (menu_plugin.cpp)

// Every core plugin, in the order above.
std::vector<Plugin> core_plugins();

}  // namespace ostrel
