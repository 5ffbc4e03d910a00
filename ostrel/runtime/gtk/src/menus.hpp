#pragma once
// GTK menus from the shell's menu model: window menu bars and pop-up menus.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "ostrel/runtime.hpp"

namespace ostrel {

// What a menu item does when chosen. Items of kind Predefined with one of the standard ids
// act by themselves (see menus.cpp); every other item reports its id.
struct MenuActions {
  std::function<void(const std::string& item_id)> on_item;
  std::function<void(const std::string& predefined_id)> on_predefined;
};

// A menu bar whose top-level entries are the children of `root`.
GtkWidget* menu_bar_new(const MenuNode& root, const MenuActions& actions, GtkAccelGroup* accels);

// A pop-up menu holding the children of `root` (or `root` itself when it is no submenu).
GtkWidget* popup_menu_new(const MenuNode& root, const MenuActions& actions);

// "Ctrl+Shift+K", "CmdOrCtrl+Q", "Alt+F4" in GTK's accelerator form ("<Control><Shift>k");
// nullopt when the text is not understood.
std::optional<std::string> gtk_accelerator_from(const std::string& accelerator);

}  // namespace ostrel
