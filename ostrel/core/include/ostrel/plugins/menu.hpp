#pragma once
// The core "menu" plugin (command key "plugin:menu|<command>"). Menus and their items are
// kept in the calling window's resource table and named by {rid, kind} (or [rid, kind]);
// kind is one of "Menu", "Submenu", "MenuItem", "Predefined", "Check", "Icon". An item may
// sit in several menus; closing its rid (plugin:resources|close) leaves it in the menus
// that hold it.
//
//   new {kind, options?, handler?} -> [rid, id]
//     options: id?: string (default: a fresh number as text), and by kind
//       Menu       items?
//       Submenu    text?, enabled?, items?, icon?
//       MenuItem   text?, enabled?, accelerator?
//       Check      text?, enabled?, checked?, accelerator?
//       Icon       text?, enabled?, accelerator?, icon?   (an image, see set_icon)
//       Predefined item: "Separator" | "Copy" | "Cut" | "Paste" | "SelectAll" | "Undo" |
//                  "Redo" | "Minimize" | "Maximize" | "Fullscreen" | "Hide" | "HideOthers" |
//                  "ShowAll" | "CloseWindow" | "Quit" | "Services" | "BringAllToFront" |
//                  {"About": object | null}, text?
//     items: each {rid, kind} (or [rid, kind]) of an existing item, or an options object
//       of a new one (its kind: "item" -> Predefined, "checked" -> Check, "icon" -> Icon,
//       "items" -> Submenu, else MenuItem); new items share the handler of the call.
//     handler: a page callback id (number, or "__CHANNEL__:<number>"); when the user
//       activates the item, the page's callback runs with the item's id (a string).
//   append  {rid, kind, items}            -> null
//   prepend {rid, kind, items}            -> null
//   insert  {rid, kind, items, position}  -> null
//   remove  {rid, kind, item: {rid, kind}} -> null
//   remove_at {rid, kind, position}       -> [rid, id, kind] | null (nothing there)
//   items   {rid, kind}                   -> [rid, id, kind][]
//   get     {rid, kind, id}               -> [rid, id, kind] | null   (direct items only)
//   popup   {rid, kind, window?: label|null, at?: position | null} -> null
//            position: {type: "Logical"|"Physical", x, y}, {x, y} (physical),
//            {Physical: {x, y}} or {Logical: {x, y}}; logical ones are scaled by the
//            window's scale factor
//   create_default                        -> [rid, id]   (File, Edit, Window, Help)
//   set_as_app_menu {rid}                 -> [rid, id, "Menu"] | null (the menu it replaces)
//   set_as_window_menu {rid, window?: label|null} -> [rid, id, "Menu"] | null
//   text {rid, kind} -> string;  set_text {rid, kind, text} -> null
//   is_enabled {rid, kind} -> bool;  set_enabled {rid, kind, enabled} -> null
//   set_accelerator {rid, kind, accelerator: string | null} -> null ("CmdOrCtrl+Shift+K")
//   is_checked {rid} -> bool;  set_checked {rid, checked} -> null          (Check)
//   set_icon {rid, icon: rid of an image | PNG bytes (number[]) | a path in the program's
//            resource folder | null} -> null                    (Icon, Submenu)
//   set_as_windows_menu_for_nsapp {rid}, set_as_help_menu_for_nsapp {rid} -> null; these
//            belong to another desktop and change nothing here.
// Menus in use as a window's or the application's menu are shown again after each change.
//
// Limits, each refused with a text that names it and changing nothing:
// - a menu shows at most 4096 items, a shared submenu counted each time it appears, nested
//   at most 32 levels (a menu's own items are level 1). Checked by every call that can grow
//   a menu that is shown or about to be: new with items, append, prepend, insert, popup,
//   set_as_app_menu, set_as_window_menu; growing a submenu checks the menus in use too.
//   "the menu would show more than 4096 items", "the menu would be nested deeper than 32
//   levels" (or "the app menu ...", "the window menu ..." for a menu in use)
// - at most 65536 menu entries alive in the application, with at most 64 MiB of ids, texts,
//   accelerators and icons of their own (an icon given by rid is counted in the resource
//   table): "too many menu entries in this application (at most 65536)", "too much menu text
//   and icon data in this application (at most 64 MiB)"
// - the window's resource table (see resources.hpp), whenever an entry needs a rid.

#include "ostrel/plugin.hpp"

namespace ostrel {

// Icons given by path are read from the executable's folder.
Plugin menu_plugin_new();

}  // namespace ostrel
