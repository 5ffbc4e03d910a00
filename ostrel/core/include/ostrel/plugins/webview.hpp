#pragma once
// The core "webview" plugin (command key "plugin:webview|<command>"):
//   get_all_webviews                    -> [{label, windowLabel}] in creation order
//   webview_position {label?: string}   -> {x, y}           (physical pixels)
//   webview_size     {label?: string}   -> {width, height}  (physical pixels)
// `label` names a page view; without it the calling one. Each window has one page view that
// fills its content area, so its position and size are those of the window's inside.
// Developer tools are not offered: internal_toggle_devtools is an unknown command.

#include "ostrel/plugin.hpp"

namespace ostrel {

Plugin webview_plugin_new();

}  // namespace ostrel
