// The entries of menus: the names of their kinds, the predefined items, the release of a
// chain of entries, and the walks that hold a menu to its bounds.

#include "menu_entries.hpp"

#include <unordered_set>

#include "ostrel/strings.hpp"

namespace ostrel::menu_model {

Error too_many_shown(std::string_view menu) {
  return make_error(std::string(menu) + " would show more than " + std::to_string(kMaxShownItems) + " items");
}
Error too_deep(std::string_view menu) {
  return make_error(std::string(menu) + " would be nested deeper than " + std::to_string(kMaxDepth) + " levels");
}

std::optional<MenuKind> kind_from_name(std::string_view name) {
  for (auto k : {MenuKind::Menu, MenuKind::Submenu, MenuKind::MenuItem, MenuKind::Predefined,
                 MenuKind::Check, MenuKind::Icon})
    if (kind_name(k) == name) return k;
  return std::nullopt;
}

std::string a_kind(MenuKind kind) {
  std::string_view name = kind_name(kind);
  // Of the kind names, only Icon starts with a vowel, so a leading 'I' is enough to pick "an".
  return (name.front() == 'I' ? "an " : "a ") + std::string(name);
}
std::string a_kind(std::string_view name) {
  auto kind = kind_from_name(name);
  // A name that matches no kind is still phrased with "a", through echo_prefix.
  return kind ? a_kind(*kind) : "a " + echo_prefix(name);
}

bool has_items(MenuKind k) { return k == MenuKind::Menu || k == MenuKind::Submenu; }
bool has_text(MenuKind k) { return k != MenuKind::Menu; }
bool has_enabled(MenuKind k) { return k != MenuKind::Menu && k != MenuKind::Predefined; }
bool has_icon(MenuKind k) { return k == MenuKind::Icon || k == MenuKind::Submenu; }
bool has_accelerator(MenuKind k) {
  return k == MenuKind::MenuItem || k == MenuKind::Check || k == MenuKind::Icon;
}

namespace {

// Each row holds the name pages pass as `item`, the default text and the default accelerator,
// where an empty string means none. predefined_kind searches these rows in order by name.
constexpr PredefinedKind kPredefined[] = {
    {"Separator", "", ""},
    {"Copy", "Copy", "Ctrl+C"},
    {"Cut", "Cut", "Ctrl+X"},
    {"Paste", "Paste", "Ctrl+V"},
    {"SelectAll", "Select All", "Ctrl+A"},
    {"Undo", "Undo", "Ctrl+Z"},
    {"Redo", "Redo", "Ctrl+Shift+Z"},
    {"Minimize", "Minimize", ""},
    {"Maximize", "Maximize", ""},
    {"Fullscreen", "Toggle Full Screen", "F11"},
    {"Hide", "Hide", ""},
    {"HideOthers", "Hide Others", ""},
    {"ShowAll", "Show All", ""},
    {"CloseWindow", "Close Window", "Ctrl+W"},
    {"Quit", "Quit", "Ctrl+Q"},
    {"Services", "Services", ""},
    {"BringAllToFront", "Bring All to Front", ""},
    {"About", "About", ""},
};

}  // namespace

const PredefinedKind* predefined_kind(std::string_view name) {
  for (const auto& p : kPredefined)
    if (p.name == name) return &p;
  return nullptr;
}

// Releasing an entry releases the items it alone holds, and theirs: that goes in a loop here,
// since a chain of entries can be far longer than a stack is deep.
MenuEntry::~MenuEntry() {
  // The items are taken out first so that releasing goes through this explicit stack. Each popped
  // entry that no one else holds has its items moved onto the same stack, so when it is destroyed
  // at the end of the iteration its own destructor finds an empty vector and only adjusts the
  // budget.
  std::vector<EntryRef> releasing = std::move(items);
  while (!releasing.empty()) {
    EntryRef entry = std::move(releasing.back());
    releasing.pop_back();
    // An entry still held elsewhere (by another menu, a table or the state) keeps its items; only
    // this reference to it is dropped.
    if (entry.use_count() == 1) {  // the last holder: its items go with it, here
      for (auto& item : entry->items) releasing.push_back(std::move(item));
      entry->items.clear();
    }
  }
  // Gives back exactly what recount last added, so the byte total returns to what it was without
  // this entry.
  budget_->bytes -= counted_bytes_;
  --budget_->entries;
}

Result<void> check_shown(const MenuEntry& menu, std::string_view name) {
  struct Step {
    const MenuEntry* entry;
    std::size_t level;
  };
  // Each step pairs an entry with its level. The menu itself is level 0 and its items are pushed
  // at level 1. A shared entry is pushed once for each place it appears, which is what the count
  // bounds.
  std::vector<Step> pending{{&menu, 0}};
  std::size_t shown = 0;
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    for (const auto& item : step.entry->items) {
      // Counting before pushing stops the walk at the first appearance past the bound, the 4097th,
      // so shared subtrees cannot make it run longer.
      if (++shown > kMaxShownItems) return too_many_shown(name);
      if (step.level + 1 > kMaxDepth) return too_deep(name);
      pending.push_back({item.get(), step.level + 1});
    }
  }
  return {};
}

Result<void> check_no_cycle(const MenuEntry& parent, const std::vector<EntryRef>& items) {
  std::vector<const MenuEntry*> pending;
  // `seen` lets each distinct entry be pushed once, so a heavily shared or cyclic graph still
  // ends. `looked_at` counts every visit, duplicates included.
  std::unordered_set<const MenuEntry*> seen;
  std::size_t looked_at = 0;
  auto visit = [&](const MenuEntry* entry) {
    ++looked_at;
    if (seen.insert(entry).second) pending.push_back(entry);
  };
  for (const auto& item : items) visit(item.get());
  while (!pending.empty()) {
    const MenuEntry* entry = pending.back();
    pending.pop_back();
    // Reaching `parent` from the new items means that inserting them would put `parent` below
    // itself.
    if (entry == &parent) return make_error("a menu cannot contain itself");
    if (looked_at > kMaxShownItems) return too_many_shown("the menu");
    for (const auto& item : entry->items) visit(item.get());
  }
  return {};
}

namespace {

// The entry alone, without its items.
MenuNode node_of(const MenuEntry& entry) {
  MenuNode node;
  node.id = entry.id;
  node.text = entry.text;
  node.enabled = entry.enabled;
  node.checked = entry.checked;
  node.accelerator = entry.accelerator;
  switch (entry.kind) {
    case MenuKind::Menu:
    // A top-level Menu becomes a Submenu node like any other entry that holds items.
    case MenuKind::Submenu: node.kind = MenuNode::Kind::Submenu; break;
    case MenuKind::MenuItem: node.kind = MenuNode::Kind::Normal; break;
    case MenuKind::Check: node.kind = MenuNode::Kind::Check; break;
    case MenuKind::Icon: node.kind = MenuNode::Kind::Icon; break;
    case MenuKind::Predefined:
      // Separator is the one predefined name the runtime gets as a node kind of its own.
      node.kind = entry.predefined == "Separator" ? MenuNode::Kind::Separator
                                                  : MenuNode::Kind::Predefined;
      break;
  }
  return node;
}

}  // namespace

MenuNode to_node(const MenuEntry& menu) {
  MenuNode root = node_of(menu);
  std::vector<std::pair<const MenuEntry*, MenuNode*>> pending{{&menu, &root}};
  while (!pending.empty()) {
    auto [entry, node] = pending.back();
    pending.pop_back();
    // The reserve happens before the pushes, and no child is pushed into this vector later, so the
    // &node->children[i] pointers taken below stay valid.
    node->children.reserve(entry->items.size());
    for (const auto& item : entry->items) node->children.push_back(node_of(*item));
    // The children are all in place: their addresses hold from here on.
    for (std::size_t i = 0; i < entry->items.size(); ++i)
      pending.emplace_back(entry->items[i].get(), &node->children[i]);
  }
  return root;
}

}  // namespace ostrel::menu_model
