/*
 * Builds the shell's core plugins in a fixed order, one fresh Plugin from each constructor, and
 * returns them as a list.
 */
#include "core_plugins.hpp"

namespace ostrel {

std::vector<Plugin> core_plugins() {
  std::vector<Plugin> plugins;
  plugins.push_back(app_plugin_new());
  plugins.push_back(event_plugin_new());
  plugins.push_back(resources_plugin_new());
  plugins.push_back(path_plugin_new());
  plugins.push_back(webview_plugin_new());
  plugins.push_back(window_plugin_new());
  plugins.push_back(image_plugin_new());
  plugins.push_back(menu_plugin_new());
  return plugins;
}

}  // namespace ostrel
