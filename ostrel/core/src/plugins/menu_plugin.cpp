// The core menu plugin: a model of menus and items that pages build by resource id, shown
// by the runtime as a pop-up or as a window's menu bar.
//
// What a page can make, and how that is bounded, is told in menu_entries.hpp.

#include "ostrel/plugins/menu.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_table.hpp"
#include "menu_accelerator.hpp"
#include "menu_entries.hpp"
#include "ostrel/application.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/events.hpp"
#include "ostrel/json_echo.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/plugins/image.hpp"
#include "ostrel/plugins/path.hpp"
#include "ostrel/resources.hpp"
#include "ostrel/run_events.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/strings.hpp"
#include "ostrel/windows.hpp"

namespace ostrel {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using plugin_util::Answer;
using plugin_util::CommandTable;

using menu_model::a_kind;
using menu_model::EntryBudget;
using menu_model::check_no_cycle;
using menu_model::check_shown;
using menu_model::EntryIcon;
using menu_model::EntryRef;
using menu_model::has_accelerator;
using menu_model::has_enabled;
using menu_model::has_icon;
using menu_model::has_items;
using menu_model::has_text;
using menu_model::kind_from_name;
using menu_model::kind_name;
using menu_model::kMaxDepth;
using menu_model::kMaxShownItems;
using menu_model::MenuEntry;
using menu_model::MenuKind;
using menu_model::predefined_kind;
using menu_model::PredefinedKind;
using menu_model::to_node;
using menu_model::too_deep;
using menu_model::too_many_shown;
using menu_model::valid_accelerator;

// Holds the plugin state shared by every command handler and by the run-event handler. next_id
// feeds fresh_id. app_menu and window_menus are the menus in use, which show_menus sends to the
// runtime. by_id maps page-visible ids to entries through weak pointers, so the index keeps
// nothing alive, and activation events reach whatever entries still exist.
struct MenuState {
  fs::path resource_dir;
  std::shared_ptr<EntryBudget> budget = std::make_shared<EntryBudget>();
  std::uint64_t next_id = 1;
  EntryRef app_menu;
  // std::less<> lets shown_menu find a window's menu with a string_view label without building a
  // std::string.
  std::map<std::string, EntryRef, std::less<>> window_menus;  // by window label
  // This is a multimap because ids can come from pages and may repeat, and one activated id
  // reaches every live entry that bears it.
  std::multimap<std::string, std::weak_ptr<MenuEntry>, std::less<>> by_id;

  // Post-increment means the first call gives "1" and the next gives "2".
  std::string fresh_id() { return std::to_string(next_id++); }

  void remember(const EntryRef& entry) {
    // Drop the expired ones now and then so the index does not grow without end.
    if (by_id.size() > 1024 && by_id.size() % 1024 == 0) {
      // The sweep runs only when the size lands on a multiple of 1024 above 1024, so it is spread
      // out rather than run on every insert. For example, a sweep at 2048 entries that frees none
      // waits until 3072.
      for (auto it = by_id.begin(); it != by_id.end();) it = it->second.expired() ? by_id.erase(it) : std::next(it);
    }
    by_id.emplace(entry->id, entry);
  }

  // A new entry, counted against the budget: an error when there are too many.
  Result<EntryRef> new_entry(MenuKind kind) {
    // The constructor counts the entry in the budget at once. Returning the error drops the only
    // reference, and the entry's destructor takes that count back.
    auto entry = std::make_shared<MenuEntry>(budget);
    if (auto room = entry->check_budget(); !room) return room.error();
    entry->kind = kind;
    return entry;
  }

  // Checks every menu that is shown in a menu bar, each once.
  Result<void> check_menus_in_use() const {
    std::vector<const MenuEntry*> checked;
    // The app menu and several window labels may name one menu, and the `checked` list keeps it
    // from being walked twice. A null slot is skipped.
    auto check = [&](const EntryRef& menu, std::string_view name) -> Result<void> {
      if (!menu || std::find(checked.begin(), checked.end(), menu.get()) != checked.end()) return {};
      checked.push_back(menu.get());
      return check_shown(*menu, name);
    };
    if (auto ok = check(app_menu, "the app menu"); !ok) return ok;
    for (const auto& [label, menu] : window_menus)
      if (auto ok = check(menu, "the window menu"); !ok) return ok;
    return {};
  }
};

// The menu-bar menu of a window: its own, else the application's.
EntryRef shown_menu(const MenuState& state, std::string_view label) {
  // A window's own menu wins over the app menu. Either may be null, and then show_menus sends
  // std::nullopt.
  if (auto it = state.window_menus.find(label); it != state.window_menus.end()) return it->second;
  return state.app_menu;
}

void show_menus(const MenuState& state, const ApplicationHandle& app) {
  Runtime* runtime = app_runtime(app);
  if (!runtime) return;
  for (const auto& window : shell_list_windows(app)) {
    auto menu = shown_menu(state, window.label());
    // Every listed window is sent its whole tree, freshly built by to_node, even windows whose
    // menu did not change.
    runtime->set_window_menu(window.id(), menu ? std::optional<MenuNode>(to_node(*menu)) : std::nullopt);
  }
}

struct Context {
  CommandCall& call;
  MenuState& state;
  // Holding a shared_ptr keeps the table alive for the whole call.
  std::shared_ptr<ResourceTable> table;
};

Result<Context> context(CommandCall& call, MenuState& state) {
  auto table = resource_table_for(call.message.view);
  // A null table means the view's application is gone. Every command passes through here before it
  // touches the state, so each one fails with this message.
  if (!table) return make_error("the application has ended");
  return Context{call, state, std::move(table)};
}

// The rid that names `entry` in the table, adding it there when it has none. The entry
// remembers the rid each table gave it, so asking again does not fill the table.
// An error when the table is full.
Result<ResourceId> rid_of(ResourceTable& table, const EntryRef& entry) {
  // The remembered rid is reused only while the table still maps it to this same entry. A rid that
  // has since been freed or given to another resource falls through to a fresh add.
  if (auto it = entry->rids.find(&table); it != entry->rids.end() && table.get_any(it->second) == entry)
    return it->second;
  auto rid = table.add(entry);
  if (!rid) return rid.error();
  // Keyed by table address, so one entry can carry different rids in different tables.
  entry->rids[&table] = *rid;
  return rid;
}

Result<json> item_triple(Context& c, const EntryRef& entry) {
  OSTREL_TRY_ARG(rid, rid_of(*c.table, entry));
  // The page sees an item as [rid, id, kind name], for example [7, "3", "Check"].
  return json::array({rid, entry->id, kind_name(entry->kind)});
}

Result<EntryRef> entry_by_rid(Context& c, ResourceId rid) {
  auto entry = c.table->get<MenuEntry>(rid);
  if (!entry) return make_error("no menu or menu item with resource id " + std::to_string(rid));
  return entry;
}

// Reads `rid` and `kind` and checks that they agree.
Result<EntryRef> target(Context& c, std::optional<MenuKind> required = std::nullopt) {
  OSTREL_TRY_ARG(rid, command_arg_u32(command_arg(c.call, "rid")));
  OSTREL_TRY_ARG(entry, entry_by_rid(c, rid));
  auto kind_item = command_arg(c.call, "kind");
  OSTREL_TRY_ARG(kind_text, command_arg_optional_string(kind_item));
  // `kind` is optional. When given, it must name a real kind and match the entry's, and the error
  // phrases both sides with a_kind, for example "resource 4 is a Menu, not an Icon".
  if (kind_text) {
    auto kind = kind_from_name(*kind_text);
    if (!kind) return make_error(command_arg_invalid_type(kind_item, json(*kind_text), "a menu kind"));
    if (*kind != entry->kind)
      return make_error("resource " + std::to_string(rid) + " is " + a_kind(entry->kind) + ", not " + a_kind(*kind_text));
  }
  // A kind required by the caller is checked after the page's own `kind`, so a page that sends no
  // kind still gets this check.
  if (required && entry->kind != *required)
    return make_error("resource " + std::to_string(rid) + " is " + a_kind(entry->kind) + ", not " + a_kind(*required));
  return entry;
}

Result<EntryRef> target_where(Context& c, bool (*allowed)(MenuKind), std::string_view what) {
  OSTREL_TRY_ARG(entry, target(c));
  // `allowed` is one of the has_* predicates. For example, has_items on a Check entry gives "a
  // Check has no items".
  if (!allowed(entry->kind)) return make_error(a_kind(entry->kind) + " has no " + std::string(what));
  return entry;
}

Result<std::optional<std::uint64_t>> handler_arg(CommandCall& call) {
  auto item = command_arg(call, "handler");
  OSTREL_TRY_ARG(value, command_arg_optional_json(item));
  if (!value) return std::optional<std::uint64_t>();
  // A negative signed integer fails this test and falls through to the error below.
  if (value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0))
    return std::optional<std::uint64_t>(value->get<std::uint64_t>());
  if (value->is_string()) {
    std::string_view s = value->get_ref<const std::string&>();
    constexpr std::string_view kPrefix = "__CHANNEL__:";
    // At most 19 digits keeps stoull in range: the largest such value, 9999999999999999999, is
    // below 2^64 - 1, which has 20 digits. For example, "__CHANNEL__:42" gives 42, while the bare
    // prefix is refused.
    if (s.starts_with(kPrefix) && s.size() > kPrefix.size() && s.size() <= kPrefix.size() + 19 &&
        std::all_of(s.begin() + kPrefix.size(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return std::optional<std::uint64_t>(std::stoull(std::string(s.substr(kPrefix.size()))));
  }
  return make_error(command_arg_invalid_type(item, *value, "a callback id"));
}

// Makes the entries that a call gives inline. They are all shown by the menu being built, so
// past kMaxShownItems of them (or kMaxDepth levels) the call is refused at once; the whole
// menu, with the existing entries it names, is checked once it is built.
struct Builder {
  Context& c;
  // The handler given to every entry this builder makes. `new` passes the call's own handler,
  // while append, prepend and insert pass the parent's.
  std::optional<std::uint64_t> handler;
  // Shared across the whole recursive build, so the bound covers inline items at every level, not
  // just one list.
  std::size_t made = 0;  // items made inline so far

  Result<EntryRef> create(MenuKind kind, const json& options, std::size_t depth);
  Result<std::vector<EntryRef>> items(const json& list, std::size_t depth);
  Result<EntryRef> item(const json& value, std::size_t depth);
};

Result<std::string> opt_string(const json& options, std::string_view key, std::string_view where) {
  auto it = options.find(key);
  // A missing key and an explicit null both read as the empty string, so callers cannot tell them
  // apart.
  if (it == options.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return make_error("invalid `" + std::string(key) + "` of " + std::string(where) + ": " +
                      "invalid type: " + json_value_kind(*it) + ", expected a string");
  return it->get<std::string>();
}

Result<std::optional<bool>> opt_bool(const json& options, std::string_view key, std::string_view where) {
  auto it = options.find(key);
  // Missing or null gives an empty optional, so callers can apply their own default with value_or.
  if (it == options.end() || it->is_null()) return std::optional<bool>();
  if (!it->is_boolean())
    return make_error("invalid `" + std::string(key) + "` of " + std::string(where) + ": " +
                      "invalid type: " + json_value_kind(*it) + ", expected a boolean");
  return std::optional<bool>(it->get<bool>());
}

Result<EntryRef> Builder::create(MenuKind kind, const json& options, std::size_t depth) {
  // depth is 0 for the entry `new` makes and grows by one for each `items` level, so inline
  // nesting past kMaxDepth fails before any entry at that level is made.
  if (depth > kMaxDepth) return too_deep("the menu");
  if (!options.is_null() && !options.is_object())
    return make_error("invalid menu options: invalid type: " + json_value_kind(options) + ", expected a map");
  // Both sides lvalues: a temporary on one side would make `o` a copy of the options, and
  // of every item below them, at each level.
  static const json kNoOptions = json::object();
  const json& o = options.is_object() ? options : kNoOptions;
  const std::string where(kind_name(kind));
  // From here on, an early return drops `entry` together with any children already attached, and
  // their destructors undo the budget counts, so a failed build leaves nothing counted.
  OSTREL_TRY_ARG(entry, c.state.new_entry(kind));
  entry->owner = c.call.message.view.window_id();
  entry->handler = handler;
  OSTREL_TRY_ARG(id, opt_string(o, "id", where));
  // An empty or absent id takes the next counter value, so every entry made here has a non-empty
  // id.
  entry->id = id.empty() ? c.state.fresh_id() : std::move(id);
  if (has_text(kind)) {
    OSTREL_TRY_ARG(text, opt_string(o, "text", where));
    entry->text = std::move(text);
  }
  if (has_enabled(kind)) {
    OSTREL_TRY_ARG(enabled, opt_bool(o, "enabled", where));
    entry->enabled = enabled.value_or(true);
  }
  if (kind == MenuKind::Check) {
    OSTREL_TRY_ARG(checked, opt_bool(o, "checked", where));
    entry->checked = checked.value_or(false);
  }
  if (has_accelerator(kind)) {
    OSTREL_TRY_ARG(accelerator, opt_string(o, "accelerator", where));
    // An empty accelerator string is treated like none and leaves the field unset.
    if (!accelerator.empty()) {
      if (!valid_accelerator(accelerator)) return make_error("invalid accelerator `" + echo_prefix(accelerator) + "`");
      entry->accelerator = std::move(accelerator);
    }
  }
  if (has_icon(kind)) {
    if (auto it = o.find("icon"); it != o.end() && !it->is_null()) {
      auto icon = image_from_page_value(*c.table, c.state.resource_dir, *it);
      if (!icon) return make_error("invalid `icon` of " + where + ": " + icon.error().message);
      // An integer icon is marked as not own, so its bytes are not counted again in this entry's
      // budget. Every other form is counted with the entry.
      entry->icon = EntryIcon{std::move(icon).value(), !it->is_number_integer()};
    }
  }
  if (kind == MenuKind::Predefined) {
    auto it = o.find("item");
    if (it == o.end()) return make_error("a Predefined item needs `item`");
    std::string name;
    // Besides a plain name, an object whose only key is About is accepted and read as About,
    // whatever that key's value is.
    if (it->is_string()) {
      name = it->get<std::string>();
    } else if (it->is_object() && it->size() == 1 && it->contains("About")) {
      name = "About";
    }
    const PredefinedKind* p = predefined_kind(name);
    if (!p) return make_error("unknown predefined menu item " + json_echo(*it));
    entry->predefined = std::string(p->name);
    // A text read from the options above is kept, and only an empty one takes the row's default,
    // for example "Select All" for SelectAll.
    if (entry->text.empty()) entry->text = std::string(p->text);
    // The row's accelerator is set outright. Predefined never reads `accelerator` from the
    // options, so a row without one leaves the entry with none.
    if (!p->accelerator.empty()) entry->accelerator = std::string(p->accelerator);
    // Predefined does not read `enabled`, so it is always set on.
    entry->enabled = true;
  }
  if (has_items(kind)) {
    if (auto it = o.find("items"); it != o.end() && !it->is_null()) {
      // Children are made one level deeper, before this entry's recount, and a failed child aborts
      // the whole build.
      OSTREL_TRY_ARG(children, items(*it, depth + 1));
      entry->items = std::move(children);
    }
  }
  // Counted only once every field is set, then checked against the application-wide budget. The
  // children made above were already counted by their own create.
  entry->recount();
  if (auto room = entry->check_budget(); !room) return room.error();
  // Indexed only after success, so by_id never names an entry whose build failed.
  c.state.remember(entry);
  return entry;
}

// An existing item named by [rid, kind] or {rid, kind}.
Result<EntryRef> existing_item(Context& c, const json& value) {
  const json* rid_value = nullptr;
  const json* kind_value = nullptr;
  // An array must hold exactly two values, and an object exactly the keys rid and kind.
  if (value.is_array() && value.size() == 2) {
    rid_value = &value[0];
    kind_value = &value[1];
  } else if (value.is_object() && value.contains("rid") && value.contains("kind") && value.size() == 2) {
    rid_value = &value["rid"];
    kind_value = &value["kind"];
  }
  // The rid must be a non-negative integer within ResourceId's range before the narrowing get
  // below.
  if (!rid_value || !rid_value->is_number_integer() || !kind_value->is_string() ||
      rid_value->get<std::int64_t>() < 0 || rid_value->get<std::uint64_t>() > std::numeric_limits<ResourceId>::max())
    return make_error("invalid menu item " + json_echo(value) + ": expected [rid, kind], {rid, kind} or item options");
  auto rid = rid_value->get<ResourceId>();
  OSTREL_TRY_ARG(entry, entry_by_rid(c, rid));
  const auto& kind_text = kind_value->get_ref<const std::string&>();
  auto kind = kind_from_name(kind_text);
  // Unlike in target, the kind is required here, and an unknown kind name fails with the same
  // a_kind wording.
  if (!kind || *kind != entry->kind)
    return make_error("resource " + std::to_string(rid) + " is " + a_kind(entry->kind) + ", not " + a_kind(kind_text));
  return entry;
}

Result<EntryRef> Builder::item(const json& value, std::size_t depth) {
  // Any object with a rid key is read as a reference to an existing entry, and existing_item
  // refuses it if it has any keys besides rid and kind.
  if (value.is_array() || (value.is_object() && value.contains("rid"))) return existing_item(c, value);
  if (value.is_object()) {
    MenuKind kind = MenuKind::MenuItem;
    // The kind is inferred from the first of these keys present, in the order item, checked, icon,
    // items. For example, {"checked": true, "items": []} becomes a Check, and its items are not
    // read.
    if (value.contains("item")) kind = MenuKind::Predefined;
    else if (value.contains("checked")) kind = MenuKind::Check;
    else if (value.contains("icon")) kind = MenuKind::Icon;
    else if (value.contains("items")) kind = MenuKind::Submenu;
    // Only inline items count here. Entries named by rid are counted when the finished menu is
    // checked.
    if (++made > kMaxShownItems) return too_many_shown("the menu");
    return create(kind, value, depth);
  }
  return make_error("invalid menu item: invalid type: " + json_value_kind(value) +
                    ", expected [rid, kind], {rid, kind} or item options");
}

Result<std::vector<EntryRef>> Builder::items(const json& list, std::size_t depth) {
  if (!list.is_array())
    return make_error("invalid menu items: invalid type: " + json_value_kind(list) + ", expected a sequence");
  // A list longer than the bound fails before any entry is made.
  if (list.size() > kMaxShownItems) return too_many_shown("the menu");
  std::vector<EntryRef> out;
  for (const auto& value : list) {
    OSTREL_TRY_ARG(entry, item(value, depth));
    // A Menu can only be the top level. It can arrive here only through a rid, since inferred
    // kinds never give Menu.
    if (entry->kind == MenuKind::Menu) return make_error("a Menu cannot be an item of another menu");
    out.push_back(std::move(entry));
  }
  return out;
}

// Puts `children` into `parent` at `position`, refusing cycles and any menu that would then
// show too much: `parent` itself and the menus in use, which may hold it (many times).
// A refused call leaves every menu as it was.
Result<void> insert_items(const MenuState& state, MenuEntry& parent, const std::vector<EntryRef>& children,
                          std::size_t position) {
  // Refused before anything changes, so the walks below never meet a cycle.
  if (auto ok = check_no_cycle(parent, children); !ok) return ok;
  const auto at = parent.items.begin() + static_cast<std::ptrdiff_t>(position);
  // The items are inserted first and checked in place, because the menus in use reach `parent`
  // through their own items and must be measured with the new items present.
  parent.items.insert(at, children.begin(), children.end());
  auto shown = check_shown(parent);
  if (shown) shown = state.check_menus_in_use();
  if (!shown) {
    const auto first = parent.items.begin() + static_cast<std::ptrdiff_t>(position);
    // Erasing by position and count restores the exact previous list. The new children are
    // released once the caller drops its vector.
    parent.items.erase(first, first + static_cast<std::ptrdiff_t>(children.size()));
  }
  return shown;
}

Result<std::optional<PhysicalPosition>> position_arg(CommandCall& call, WindowId window) {
  auto item = command_arg(call, "at");
  OSTREL_TRY_ARG(at, command_arg_optional_json(item));
  if (!at) return std::optional<PhysicalPosition>();
  const json* xy = &*at;
  double scale = 1.0;
  bool logical = false;
  // Accepts {Physical: {x, y}}, {Logical: {x, y}}, {type: "Logical" or "Physical", x, y}, or a
  // bare {x, y}, which counts as physical.
  if (at->is_object() && at->size() == 1 && (at->contains("Physical") || at->contains("Logical"))) {
    logical = at->contains("Logical");
    xy = logical ? &(*at)["Logical"] : &(*at)["Physical"];
  } else if (at->is_object() && at->contains("type")) {
    const auto& type = (*at)["type"];
    if (type != "Logical" && type != "Physical")
      return make_error(command_arg_invalid_type(item, *at, "a position {x, y}"));
    logical = type == "Logical";
  }
  // Logical coordinates are multiplied by the window's scale factor. When no runtime or window
  // state is found, the factor stays 1.
  if (logical) {
    if (Runtime* runtime = app_runtime(call.message.view.app()))
      if (auto state = runtime->window_state(window)) scale = state->scale_factor;
  }
  auto coordinate = [&](const char* key) -> std::optional<std::int32_t> {
    if (!xy->is_object() || !xy->contains(key) || !(*xy)[key].is_number()) return std::nullopt;
    double v = (*xy)[key].get<double>() * scale;
    if (!std::isfinite(v)) return std::nullopt;
    // Clamped to the int32 range before rounding so the cast is defined. For example, Logical {x:
    // 10.4, y: 20} at scale 2 gives 20.8 and 40, which round to 21 and 40.
    v = std::clamp(v, -2147483648.0, 2147483647.0);
    return static_cast<std::int32_t>(std::lround(v));
  };
  auto x = coordinate("x"), y = coordinate("y");
  if (!x || !y) return make_error(command_arg_invalid_type(item, *at, "a position {x, y}"));
  return std::optional<PhysicalPosition>(PhysicalPosition{*x, *y});
}

Result<ShellWindow> window_arg(CommandCall& call) {
  const auto& view = call.message.view;
  OSTREL_TRY_ARG(label, command_arg_optional_string(command_arg(call, "window")));
  // No label, or the caller's own label, means the calling view's window. If the shell does not
  // list that window, a ShellWindow built from the view is used.
  if (!label || *label == view.window_label()) {
    if (auto w = shell_find_window(view.app(), view.window_label())) return *w;
    return ShellWindow(view);
  }
  auto w = shell_find_window(view.app(), *label);
  if (!w) return make_error("window not found");
  return *w;
}

// The 22 entries are counted against the budget once they are all made.
Result<EntryRef> default_menu(Context& c) {
  // Unlike Builder::create, these entries skip the per-entry budget check, and the whole tree is
  // checked once at the end.
  auto make = [&](MenuKind kind, std::string text, std::vector<EntryRef> items = {}) {
    auto e = std::make_shared<MenuEntry>(c.state.budget);
    e->kind = kind;
    e->id = c.state.fresh_id();
    e->text = std::move(text);
    e->owner = c.call.message.view.window_id();
    e->items = std::move(items);
    e->recount();
    c.state.remember(e);
    return e;
  };
  auto predefined = [&](std::string_view name, std::string text = {}) {
    const PredefinedKind* p = predefined_kind(name);
    // Every name passed here is a row of the predefined table, so p is found. An empty text takes
    // the row's default.
    auto e = make(MenuKind::Predefined, text.empty() ? std::string(p->text) : std::move(text));
    e->predefined = std::string(p->name);
    if (!p->accelerator.empty()) e->accelerator = std::string(p->accelerator);
    e->recount();
    return e;
  };
  const auto& config = app_context(c.call.message.view.app()).config;
  std::string name = config.product_name.value_or("");
  // With a product name, About reads "About <name>"; without one, it takes the row's plain
  // "About".
  auto about = predefined("About", name.empty() ? std::string() : "About " + name);
  auto menu = make(MenuKind::Menu, "",
              {make(MenuKind::Submenu, "File", {predefined("CloseWindow"), predefined("Quit")}),
               make(MenuKind::Submenu, "Edit",
                    {predefined("Undo"), predefined("Redo"), predefined("Separator"), predefined("Cut"),
                     predefined("Copy"), predefined("Paste"), predefined("SelectAll")}),
               make(MenuKind::Submenu, "Window",
                    {predefined("Minimize"), predefined("Maximize"), predefined("Separator"),
                     predefined("CloseWindow")}),
               make(MenuKind::Submenu, "Help", {about})});
  // On failure, the only strong reference is dropped and the tree's destructors give every count
  // back.
  if (auto room = menu->check_budget(); !room) return room.error();
  return menu;
}

using MenuHandler = std::function<Answer(Context&)>;

CommandTable make_table(std::shared_ptr<MenuState> state) {
  CommandTable t;
  // Wraps a handler with its context; `changes` re-shows the menus in use afterwards.
  auto add = [&](const char* name, bool changes, MenuHandler handler) {
    // The state is captured by shared_ptr, so each handler keeps it alive for as long as the table
    // holds that handler.
    t.add(name, [state, handler = std::move(handler), changes](CommandCall& call) -> Answer {
      OSTREL_TRY_ARG(c, context(call, *state));
      auto answer = handler(c);
      // The menus are sent again only on success, so a refused change leaves what the runtime
      // shows as it was.
      if (changes && answer) show_menus(*state, call.message.view.app());
      return answer;
    });
  };

  add("new", false, [](Context& c) -> Answer {
    auto kind_item = command_arg(c.call, "kind");
    OSTREL_TRY_ARG(kind_text, command_arg_string(kind_item));
    auto kind = kind_from_name(kind_text);
    if (!kind) return make_error(command_arg_invalid_type(kind_item, json(kind_text), "a menu kind"));
    OSTREL_TRY_ARG(options, command_arg_optional_json(command_arg(c.call, "options")));
    OSTREL_TRY_ARG(handler, handler_arg(c.call));
    Builder b{c, handler};
    // Depth 0 is for the new entry itself. Absent options act as null, which means all defaults.
    OSTREL_TRY_ARG(entry, b.create(*kind, std::move(options).value_or(json(nullptr)), 0));
    // The builder bounds only inline items, so this checks the finished tree, including entries
    // named by rid and their own items.
    if (auto shown = check_shown(*entry); !shown) return shown.error();
    // Only the top entry gets a rid here. Inline children get one later through items, get or
    // remove_at.
    OSTREL_TRY_ARG(rid, rid_of(*c.table, entry));
    return json::array({rid, entry->id});
  });

  auto adder = [](bool at_front, bool positioned) {
    return [at_front, positioned](Context& c) -> Answer {
      OSTREL_TRY_ARG(parent, target_where(c, has_items, "items"));
      auto list_item = command_arg(c.call, "items");
      OSTREL_TRY_ARG(list, command_arg_json(list_item));
      // prepend inserts at 0 and append at the end. insert reads `position`, which may equal the
      // size to add at the end.
      std::size_t position = at_front ? 0 : parent->items.size();
      if (positioned) {
        OSTREL_TRY_ARG(p, command_arg_u32(command_arg(c.call, "position")));
        if (p > parent->items.size())
          return make_error("position " + std::to_string(p) + " is past the end of the menu (" +
                            std::to_string(parent->items.size()) + " items)");
        position = p;
      }
      Builder b{c, parent->handler};
      // Inline items start at depth 1 below the parent. The parent's own depth inside other menus
      // is caught by insert_items' checks.
      OSTREL_TRY_ARG(children, b.items(list, 1));
      auto done = insert_items(c.state, *parent, children, position);
      if (!done) return done.error();
      return json(nullptr);
    };
  };
  add("append", true, adder(false, false));
  add("prepend", true, adder(true, false));
  add("insert", true, adder(false, true));

  add("remove", true, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(parent, target_where(c, has_items, "items"));
    OSTREL_TRY_ARG(item_value, command_arg_json(command_arg(c.call, "item")));
    OSTREL_TRY_ARG(child, existing_item(c, item_value));
    // When the same entry appears several times, only the first occurrence is removed.
    auto it = std::find(parent->items.begin(), parent->items.end(), child);
    if (it == parent->items.end()) return make_error("the item is not in this menu");
    parent->items.erase(it);
    return json(nullptr);
  });
  add("remove_at", true, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(parent, target_where(c, has_items, "items"));
    OSTREL_TRY_ARG(position, command_arg_u32(command_arg(c.call, "position")));
    // A position past the end is not an error: it answers null and changes nothing.
    if (position >= parent->items.size()) return json(nullptr);
    auto child = parent->items[position];
    OSTREL_TRY_ARG(triple, item_triple(c, child));  // a full table leaves the menu as it was
    parent->items.erase(parent->items.begin() + position);
    return triple;
  });
  add("items", false, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(parent, target_where(c, has_items, "items"));
    json list = json::array();
    for (const auto& child : parent->items) {
      OSTREL_TRY_ARG(triple, item_triple(c, child));
      list.push_back(std::move(triple));
    }
    return list;
  });
  add("get", false, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(parent, target_where(c, has_items, "items"));
    OSTREL_TRY_ARG(id, command_arg_string(command_arg(c.call, "id")));
    // Looks only at direct items and answers the first with a matching id, or null when none
    // matches.
    for (const auto& child : parent->items)
      if (child->id == id) return item_triple(c, child);
    return json(nullptr);
  });
  add("popup", false, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(menu, target_where(c, has_items, "items"));
    OSTREL_TRY_ARG(window, window_arg(c.call));
    OSTREL_TRY_ARG(at, position_arg(c.call, window.id()));
    // A pop-up menu need not be in use, so it is checked here before to_node, which expects a
    // bounded tree.
    if (auto shown = check_shown(*menu); !shown) return shown.error();
    Runtime* runtime = app_runtime(c.call.message.view.app());
    if (!runtime) return make_error("the application has ended");
    runtime->popup_menu(window.id(), to_node(*menu), at);
    return json(nullptr);
  });
  add("create_default", false, [](Context& c) -> Answer {
    // The default menu is not installed anywhere; the page gets [rid, id] and sets it itself.
    OSTREL_TRY_ARG(menu, default_menu(c));
    OSTREL_TRY_ARG(rid, rid_of(*c.table, menu));
    return json::array({rid, menu->id});
  });

  // The menu that was in the slot, named for the page; it is named before the slot changes,
  // so that a full table leaves the slot as it was.
  auto previous_json = [](Context& c, const EntryRef& previous) -> Result<json> {
    if (!previous) return json(nullptr);
    return item_triple(c, previous);
  };
  add("set_as_app_menu", true, [previous_json](Context& c) -> Answer {
    OSTREL_TRY_ARG(menu, target(c, MenuKind::Menu));
    // Only the new menu needs checking, since this swap does not change the other menus in use.
    if (auto shown = check_shown(*menu); !shown) return shown.error();
    OSTREL_TRY_ARG(previous, previous_json(c, c.state.app_menu));
    // The previous menu loses only this slot. It stays alive while the table or other menus still
    // hold it.
    c.state.app_menu = menu;
    return previous;
  });
  add("set_as_window_menu", true, [previous_json](Context& c) -> Answer {
    OSTREL_TRY_ARG(menu, target(c, MenuKind::Menu));
    OSTREL_TRY_ARG(window, window_arg(c.call));
    if (auto shown = check_shown(*menu); !shown) return shown.error();
    auto found = c.state.window_menus.find(window.label());
    OSTREL_TRY_ARG(previous, previous_json(c, found == c.state.window_menus.end() ? nullptr : found->second));
    // Keyed by label, so the menu follows the label. A window destroyed later drops its slot in
    // on_run_event.
    c.state.window_menus[window.label()] = menu;
    return previous;
  });

  add("text", false, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(entry, target_where(c, has_text, "text"));
    return json(entry->text);
  });
  add("set_text", true, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(entry, target_where(c, has_text, "text"));
    OSTREL_TRY_ARG(text, command_arg_string(command_arg(c.call, "text")));
    // change swaps the text in and recounts, then swaps it back if the budget would pass a bound,
    // for example a huge text on a nearly full budget.
    if (auto done = entry->change(entry->text, std::move(text)); !done) return done.error();
    return json(nullptr);
  });
  add("is_enabled", false, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(entry, target_where(c, has_enabled, "enabled state"));
    return json(entry->enabled);
  });
  add("set_enabled", true, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(entry, target_where(c, has_enabled, "enabled state"));
    OSTREL_TRY_ARG(enabled, command_arg_bool(command_arg(c.call, "enabled")));
    // A bool adds no bytes to the budget, so it is set directly.
    entry->enabled = enabled;
    return json(nullptr);
  });
  add("set_accelerator", true, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(entry, target_where(c, has_accelerator, "accelerator"));
    OSTREL_TRY_ARG(accelerator, command_arg_optional_string(command_arg(c.call, "accelerator")));
    if (accelerator && !valid_accelerator(*accelerator))
      return make_error("invalid accelerator `" + echo_prefix(*accelerator) + "`");
    // A null accelerator also goes through change, and it clears the field.
    if (auto done = entry->change(entry->accelerator, std::move(accelerator)); !done) return done.error();
    return json(nullptr);
  });
  add("is_checked", false, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(entry, target(c, MenuKind::Check));
    return json(entry->checked);
  });
  add("set_checked", true, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(entry, target(c, MenuKind::Check));
    OSTREL_TRY_ARG(checked, command_arg_bool(command_arg(c.call, "checked")));
    // An activation event on this entry flips the value again in on_run_event.
    entry->checked = checked;
    return json(nullptr);
  });
  add("set_icon", true, [](Context& c) -> Answer {
    OSTREL_TRY_ARG(entry, target_where(c, has_icon, "icon"));
    OSTREL_TRY_ARG(icon, command_arg_optional_json(command_arg(c.call, "icon")));
    EntryIcon next;
    if (icon) {
      auto image = image_from_page_value(*c.table, c.state.resource_dir, *icon);
      if (!image) return image.error();
      // An absent icon leaves `next` empty, so the entry's icon is cleared. An integer names an
      // image already in the table and is not counted as the entry's own.
      next = EntryIcon{std::move(image).value(), !icon->is_number_integer()};
    }
    if (auto done = entry->change(entry->icon, std::move(next)); !done) return done.error();
    return json(nullptr);
  });
  auto other_desktop = [](Context& c) -> Answer {
    OSTREL_TRY_ARG(entry, target(c, MenuKind::Submenu));
    // Checks only that rid names a Submenu, then answers null without changing any state.
    return json(nullptr);
  };
  add("set_as_windows_menu_for_nsapp", false, other_desktop);
  add("set_as_help_menu_for_nsapp", false, other_desktop);
  return t;
}

void on_run_event(MenuState& state, Application& app, const RunEvent& event) {
  if (const auto* created = std::get_if<WindowCreatedEvent>(&event.kind)) {
    // A new window gets its own menu, or else the app menu, at once; with neither, nothing is
    // sent.
    if (auto menu = shown_menu(state, created->window.label()))
      if (Runtime* runtime = app_runtime(app.handle()))
        runtime->set_window_menu(created->window.id(), to_node(*menu));
  } else if (const auto* destroyed = std::get_if<WindowDestroyedEvent>(&event.kind)) {
    // Dropping the slot by label means a later window with the same label starts from the app
    // menu.
    state.window_menus.erase(destroyed->label);
  } else if (const auto* activated = std::get_if<MenuItemEvent>(&event.kind)) {
    Runtime* runtime = app_runtime(app.handle());
    auto [first, last] = state.by_id.equal_range(activated->item_id);
    // The weak references are locked into strong ones before acting, so expired entries are
    // skipped and each found entry stays alive for the loop.
    std::vector<EntryRef> hit;
    for (auto it = first; it != last; ++it)
      if (auto entry = it->second.lock()) hit.push_back(std::move(entry));
    for (const auto& entry : hit) {
      // Check entries flip here, and the menus are not sent to the runtime again.
      if (entry->kind == MenuKind::Check) entry->checked = !entry->checked;
      // The callback is evaluated in the window whose page made the entry, and it gets the entry's
      // id as its argument.
      if (entry->handler && runtime)
        runtime->eval_script(entry->owner, page_callback_script(*entry->handler, json(entry->id)));
    }
  }
}

Plugin build_menu_plugin(fs::path resource_dir) {
  auto state = std::make_shared<MenuState>();
  state->resource_dir = std::move(resource_dir);
  auto builder = plugin_builder_new("menu");
  plugin_builder_set_command_handler(builder, plugin_util::table_handler(make_table(state)));
  plugin_builder_set_event_handler(builder, [state](Application& app, const RunEvent& event) {
    on_run_event(*state, app, event);
  });
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace

Plugin menu_plugin_new() {
  auto exe = executable_directory();
  // The resource directory is the executable's directory, or an empty path when that directory is
  // unknown.
  return build_menu_plugin(exe ? *exe : fs::path());
}

}  // namespace ostrel
