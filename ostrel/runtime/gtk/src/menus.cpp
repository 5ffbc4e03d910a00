/*
 * Builds GTK menu widgets from a MenuNode tree. menu_bar_new and popup_menu_new fill a shell
 * through append_items, and append_items calls item_for on each node, recursing through submenus.
 * Each activatable item gets a heap ItemBinding owned by its "activate" signal connection, which
 * routes the choice to on_item or on_predefined. Accelerator text is turned into GTK form by
 * gtk_accelerator_from and attached only when an accel group is supplied.
 */
#include "menus.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "callback_guard.hpp"
#include "ostrel/strings.hpp"

namespace ostrel {
namespace {

// The predefined items that act by themselves; any other predefined id reports its id.
constexpr std::array<std::string_view, 11> kStandardItems = {
    "copy", "cut", "paste", "select_all", "undo", "redo",
    "minimize", "maximize", "fullscreen", "close_window", "quit"};

// One per activatable item, holding its own copy of the actions. The destroy notify given in bind
// deletes it when the signal connection goes.
struct ItemBinding {
  MenuActions actions;
  std::string id;
  bool predefined = false;
};

// Standard predefined items report to on_predefined and all others to on_item. An empty callback
// makes the choice do nothing. The call runs inside guarded.
void on_item_activate(GtkMenuItem*, gpointer data) {
  guarded([&] {
    const auto* binding = static_cast<const ItemBinding*>(data);
    if (binding->predefined) {
      if (binding->actions.on_predefined) binding->actions.on_predefined(binding->id);
    } else if (binding->actions.on_item) {
      binding->actions.on_item(binding->id);
    }
  });
}

// The binding belongs to the connection: the destroy notify lambda frees it, so no other code may
// delete it.
void bind(GtkWidget* item, const MenuActions& actions, const MenuNode& node, bool predefined) {
  auto* binding = new ItemBinding{actions, node.id, predefined};
  g_signal_connect_data(
      item, "activate", G_CALLBACK(on_item_activate), binding,
      [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); },
      GConnectFlags(0));
}

// item_for and append_items call each other once a level: the core hands over only menus
// of at most 32 levels (and 4096 items), so this recursion stays that shallow.
void append_items(GtkMenuShell* shell, const std::vector<MenuNode>& nodes,
                  const MenuActions& actions, GtkAccelGroup* accels);

// Separators return early, so they get neither sensitivity nor an accelerator. A Submenu item is
// not bound, and its submenu shares the accel group.
GtkWidget* item_for(const MenuNode& node, const MenuActions& actions, GtkAccelGroup* accels) {
  GtkWidget* item = nullptr;
  switch (node.kind) {
    case MenuNode::Kind::Separator:
      return gtk_separator_menu_item_new();
    case MenuNode::Kind::Submenu: {
      item = gtk_menu_item_new_with_label(node.text.c_str());
      GtkWidget* submenu = gtk_menu_new();
      if (accels) gtk_menu_set_accel_group(GTK_MENU(submenu), accels);
      append_items(GTK_MENU_SHELL(submenu), node.children, actions, accels);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      break;
    }
    case MenuNode::Kind::Check:
      item = gtk_check_menu_item_new_with_label(node.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
      bind(item, actions, node, false);
      break;
    case MenuNode::Kind::Predefined: {
      // A predefined "separator" becomes a plain separator rather than an item labelled with its
      // text.
      if (node.id == "separator") return gtk_separator_menu_item_new();
      item = gtk_menu_item_new_with_label(node.text.c_str());
      // Only the ids in kStandardItems get predefined=true. Any other predefined id, such as
      // "about", is bound as ordinary and reaches on_item.
      const bool standard =
          std::find(kStandardItems.begin(), kStandardItems.end(), node.id) != kStandardItems.end();
      bind(item, actions, node, standard);
      break;
    }
    case MenuNode::Kind::Normal:
    case MenuNode::Kind::Icon:
      item = gtk_menu_item_new_with_label(node.text.c_str());
      bind(item, actions, node, false);
      break;
  }
  gtk_widget_set_sensitive(item, node.enabled);
  if (accels && node.accelerator) {
    // Text that gtk_accelerator_from rejects, or that GTK parses to key 0, adds no accelerator;
    // the item itself is still built.
    if (auto accel = gtk_accelerator_from(*node.accelerator)) {
      guint key = 0;
      GdkModifierType mods = GdkModifierType(0);
      gtk_accelerator_parse(accel->c_str(), &key, &mods);
      if (key != 0) {
        gtk_widget_add_accelerator(item, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
      }
    }
  }
  return item;
}

void append_items(GtkMenuShell* shell, const std::vector<MenuNode>& nodes,
                  const MenuActions& actions, GtkAccelGroup* accels) {
  for (const auto& node : nodes) gtk_menu_shell_append(shell, item_for(node, actions, accels));
}

}  // namespace

// The key comes after the last '+' and each earlier part must be a known modifier.
// "CmdOrCtrl+Shift+K" gives key "k" and modifiers "CmdOrCtrl", "Shift", producing
// "<Control><Shift>k". An unknown modifier such as "Hyper+K" returns nullopt.
std::optional<std::string> gtk_accelerator_from(const std::string& accelerator) {
  std::string_view text = accelerator;
  std::string key;
  if (text.size() >= 2 && text.substr(text.size() - 2) == "++") {  // "Ctrl++": the plus key
    key = "plus";
    text.remove_suffix(2);
  } else {
    const auto last = text.rfind('+');
    // Without any '+', the whole text is the key and there are no modifiers: "Escape" becomes
    // "Escape".
    key = ascii_lowercase(last == std::string_view::npos ? text : text.substr(last + 1));
    text = last == std::string_view::npos ? std::string_view() : text.substr(0, last);
  }
  std::string out;
  while (!text.empty()) {
    const auto plus = text.find('+');
    const std::string part = ascii_lowercase(text.substr(0, plus));
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    if (part == "ctrl" || part == "control" || part == "cmdorctrl" || part == "commandorcontrol" ||
        part == "cmd" || part == "command") {
      out += "<Control>";
    } else if (part == "shift") {
      out += "<Shift>";
    } else if (part == "alt" || part == "option") {
      out += "<Alt>";
    } else if (part == "super" || part == "meta") {
      out += "<Super>";
    } else {
      return std::nullopt;
    }
  }
  // A trailing lone plus, as in "Ctrl+", leaves the key empty. Empty input does too.
  if (key.empty()) return std::nullopt;
  // Single characters pass through lowercased, so "Ctrl+K" ends in "k".
  if (key.size() == 1) {
    out += key;
  } else if (key == "plus") {
    out += "plus";
  } else if (key == "space") {
    out += "space";
  } else if (key == "enter" || key == "return") {
    out += "Return";
  } else if (key == "escape" || key == "esc") {
    out += "Escape";
  } else if (key == "tab") {
    out += "Tab";
  } else if (key == "delete") {
    out += "Delete";
  } else if (key == "backspace") {
    out += "BackSpace";
  } else if (key.size() >= 2 && key[0] == 'f' &&
             std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    out += "F" + key.substr(1);
  } else {
    return std::nullopt;
  }
  return out;
}

// A Submenu root contributes its children as the top-level entries. Any other root becomes the
// single entry.
GtkWidget* menu_bar_new(const MenuNode& root, const MenuActions& actions, GtkAccelGroup* accels) {
  GtkWidget* bar = gtk_menu_bar_new();
  if (root.kind == MenuNode::Kind::Submenu) {
    append_items(GTK_MENU_SHELL(bar), root.children, actions, accels);
  } else {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item_for(root, actions, accels));
  }
  return bar;
}

// No accel group is passed, so pop-up items never show accelerators.
GtkWidget* popup_menu_new(const MenuNode& root, const MenuActions& actions) {
  GtkWidget* menu = gtk_menu_new();
  if (root.kind == MenuNode::Kind::Submenu) {
    append_items(GTK_MENU_SHELL(menu), root.children, actions, nullptr);
  } else {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item_for(root, actions, nullptr));
  }
  return menu;
}

}  // namespace ostrel
