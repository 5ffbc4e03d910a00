#pragma once
// The core "window" plugin (command key "plugin:window|<command>").
//
// Every command takes `label?: string`, the label of the window it is about; without it
// the calling page's window. An unknown label is the error "window not found".
//
// Queries and their answers:
//   get_all_windows                     -> string[] (labels, in creation order)
//   title                               -> string
//   theme                               -> "light" | "dark" | null (no preference known)
//   scale_factor                        -> number
//   inner_position, outer_position      -> {x, y}            (physical pixels)
//   inner_size, outer_size              -> {width, height}   (physical pixels)
//   is_fullscreen, is_minimized, is_maximized, is_focused, is_decorated, is_resizable,
//   is_maximizable, is_minimizable, is_closable, is_visible, is_enabled,
//   is_always_on_top                    -> bool
//   current_monitor, primary_monitor    -> Monitor | null
//   monitor_from_point {x, y}           -> Monitor | null    (physical pixels)
//   available_monitors                  -> Monitor[]
//   cursor_position                     -> {x, y}
//   activity_name, scene_identifier     -> null (there are no activities or scenes here)
// Monitor: {name: string|null, position: {x, y}, size: {width, height},
//           workArea: {position: {x, y}, size: {width, height}}, scaleFactor: number}
//
// Changes (answer null):
//   set_title {value: string}
//   show, set_focus, unminimize
//   internal_toggle_maximize   (maximize or restore; nothing when the window is not both
//                               resizable and maximizable)
//   request_user_attention {value: null | 1 | 2}
//                     1 = critical (until the window is focused), 2 = informational
//                     (brief); null withdraws a request.

#include "ostrel/plugin.hpp"

namespace ostrel {

inline constexpr int kUserAttentionCritical = 1;
inline constexpr int kUserAttentionInformational = 2;

Plugin window_plugin_new();

}  // namespace ostrel
