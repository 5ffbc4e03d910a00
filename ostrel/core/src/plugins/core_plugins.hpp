#pragma once
// The shell's core plugins. Each area lives in src/plugins/<area>*.cpp and defines its
// constructor below; the build registers an area when its sources exist (see the
// generated core_plugin_list.cpp), in the order app, event, resources, path, webview,
// window, image, menu.

#include <vector>

#include "ostrel/plugin.hpp"

namespace ostrel {

Plugin app_plugin_new();        // "app"        (app.cpp)
Plugin event_plugin_new();      // "event"      (event.cpp)
Plugin resources_plugin_new();  // "resources"  (resources.cpp)
Plugin path_plugin_new();       // "path"
Plugin webview_plugin_new();    // "webview"
Plugin window_plugin_new();     // "window"
Plugin image_plugin_new();      // "image"
Plugin menu_plugin_new();       // "menu"

// The core plugins this build carries, in the order above.
std::vector<Plugin> core_plugins();

}  // namespace ostrel
