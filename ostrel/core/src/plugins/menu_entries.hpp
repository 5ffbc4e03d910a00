#pragma once
// The entries that pages build menus of, by kind, and the bounds on what they can make.
//
// Menus share their submenus: one entry can be an item of many menus, and many times of one.
// What a page can make is bounded three ways:
// - what a menu shows, with every shared submenu counted each time it appears: at most
//   kMaxShownItems items, nested at most kMaxDepth levels. Every call that can grow a menu
//   that is shown or about to be (new with items, append, prepend, insert, set_as_app_menu,
//   set_as_window_menu, popup) checks the menu it grows and every menu in use, and changes
//   nothing when one of them would pass. The check walks at most about kMaxShownItems steps
//   however the entries share, and nothing here recurses along a menu: an entry that is not
//   shown can still lie at the end of a long chain (built top-down by appends).
// - the live entries of the application: at most kMaxLiveEntries, holding at most
//   kMaxEntryBytes of texts and icons of their own. Entries made inline in `new` have no
//   resource id, so the resource table's bound does not cover them.
// - the resource table of the page's window, which names entries by id.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/plugins/image.hpp"
#include "ostrel/resources.hpp"
#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel::menu_model {

// What one menu shows (items counted where they appear) and how deep its items nest: a
// menu's own items are at level 1.
inline constexpr std::size_t kMaxShownItems = 4096;
inline constexpr std::size_t kMaxDepth = 32;
// The entries alive in the application, and the bytes of their texts and own icons.
inline constexpr std::size_t kMaxLiveEntries = 65536;
inline constexpr std::size_t kMaxEntryBytes = std::size_t{64} << 20;

Error too_many_shown(std::string_view menu);
Error too_deep(std::string_view menu);

enum class MenuKind { Menu, Submenu, MenuItem, Predefined, Check, Icon };

constexpr std::string_view kind_name(MenuKind kind) {
  switch (kind) {
    case MenuKind::Menu: return "Menu";
    case MenuKind::Submenu: return "Submenu";
    case MenuKind::MenuItem: return "MenuItem";
    case MenuKind::Predefined: return "Predefined";
    case MenuKind::Check: return "Check";
    case MenuKind::Icon: return "Icon";
  }
  return "MenuItem";
}

std::optional<MenuKind> kind_from_name(std::string_view name);

// "a Menu", "an Icon".
std::string a_kind(MenuKind kind);
std::string a_kind(std::string_view name);

bool has_items(MenuKind k);
bool has_text(MenuKind k);
bool has_enabled(MenuKind k);
bool has_icon(MenuKind k);
bool has_accelerator(MenuKind k);

struct PredefinedKind {
  std::string_view name;
  std::string_view text;
  std::string_view accelerator;
};

const PredefinedKind* predefined_kind(std::string_view name);

// The live entries of an application. Shared by the state and every entry, which can
// outlive the plugin's state in a resource table; entries may be released on any thread.
struct EntryBudget {
  std::atomic<std::size_t> entries{0};
  std::atomic<std::size_t> bytes{0};

  // An error when the entries alive now pass a bound.
  Result<void> check() const {
    if (entries.load() > kMaxLiveEntries)
      return make_error("too many menu entries in this application (at most " + std::to_string(kMaxLiveEntries) + ")");
    if (bytes.load() > kMaxEntryBytes)
      return make_error("too much menu text and icon data in this application (at most " +
                        std::to_string(kMaxEntryBytes >> 20) + " MiB)");
    return {};
  }
};

struct EntryIcon {
  std::shared_ptr<ImageResource> image;
  bool own = false;  // decoded for the entry (counted with it), not an image of the resource table
};

class MenuEntry : public Resource {
 public:
  explicit MenuEntry(std::shared_ptr<EntryBudget> budget) : budget_(std::move(budget)) { ++budget_->entries; }
  MenuEntry(const MenuEntry&) = delete;
  MenuEntry& operator=(const MenuEntry&) = delete;
  ~MenuEntry() override;

  // Counts what the entry holds now against the budget (see EntryBudget::check).
  void recount() {
    std::size_t now = id.size() + text.size() + predefined.size() + (accelerator ? accelerator->size() : 0) +
                      (icon.image && icon.own ? icon.image->byte_size() : 0);
    budget_->bytes += now;
    budget_->bytes -= std::exchange(counted_bytes_, now);
  }
  Result<void> check_budget() const { return budget_->check(); }
  // Puts `value` into `field` when the budget has room for it; else changes nothing.
  template <class T>
  Result<void> change(T& field, T value) {
    std::swap(field, value);
    recount();
    if (auto room = check_budget(); !room) {
      std::swap(field, value);
      recount();
      return room;
    }
    return {};
  }

  MenuKind kind = MenuKind::MenuItem;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::string predefined;  // the predefined item's name
  EntryIcon icon;
  std::vector<std::shared_ptr<MenuEntry>> items;
  std::optional<std::uint64_t> handler;  // page callback id
  WindowId owner = 0;                    // the window whose page made it
  std::map<const ResourceTable*, ResourceId> rids;  // see rid_of

 private:
  std::shared_ptr<EntryBudget> budget_;
  std::size_t counted_bytes_ = 0;
};

using EntryRef = std::shared_ptr<MenuEntry>;

// Checks what `menu` shows against kMaxShownItems and kMaxDepth, counting an item each time
// it appears. Stops as soon as a bound is passed, so it takes at most kMaxShownItems + 1
// steps whatever the menu shares. `name` is how the error names the menu.
Result<void> check_shown(const MenuEntry& menu, std::string_view name = "the menu");

// Before `items` become items of `parent`: refuses a cycle (`parent` among them or below
// them), visiting each distinct entry once. `parent` will show each of those entries, and
// all their items, at least once: past kMaxShownItems items looked at, it would show too
// much, so the walk stops there.
Result<void> check_no_cycle(const MenuEntry& parent, const std::vector<EntryRef>& items);

// The runtime's copy of a menu that check_shown accepted: at most kMaxShownItems nodes,
// kMaxDepth levels (which bounds the runtimes' own recursion over it). Built in a loop.
MenuNode to_node(const MenuEntry& menu);

}  // namespace ostrel::menu_model
