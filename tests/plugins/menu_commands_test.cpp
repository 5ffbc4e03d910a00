// The menu plugin, through page calls on the headless runtime.

#include <gtest/gtest.h>

#include "../asan_build.hpp"
#include "ostrel/events.hpp"
#include "plugins_fixture.hpp"
#include "png_test_util.hpp"

namespace pluginstest {
namespace {

// An item as the page API names it, and the array form that is accepted too.
json ref(const json& created, const char* kind) { return {{"rid", created[0]}, {"kind", kind}}; }
// Same reference as `ref`, in the array form `[rid, kind]`. Only `created[0]` is kept from the
// `new` reply; the id in `created[1]` is not passed.
json ref_array(const json& created, const char* kind) { return json::array({created[0], kind}); }

// The shape of a runtime menu: kind letters, texts and states, for comparisons.
std::string shape(const MenuNode& node) {
  // One letter per kind. A Check also records its state, so a toggle shows in comparisons: "C+"
  // when checked, "C-" when not.
  std::string kind;
  switch (node.kind) {
    case MenuNode::Kind::Submenu: kind = "S"; break;
    case MenuNode::Kind::Normal: kind = "N"; break;
    case MenuNode::Kind::Check: kind = node.checked ? "C+" : "C-"; break;
    case MenuNode::Kind::Icon: kind = "I"; break;
    case MenuNode::Kind::Predefined: kind = "P"; break;
    case MenuNode::Kind::Separator: kind = "-"; break;
  }
  // Builds "kind(text", then ",off" for a disabled entry and ",accel" when an accelerator is set.
  // For example, a disabled Normal item "Abrir…" with accelerator "CmdOrCtrl+Shift+O" gives
  // "N(Abrir…,off,CmdOrCtrl+Shift+O".
  std::string out = kind + "(" + node.text + (node.enabled ? "" : ",off") +
                    (node.accelerator ? "," + *node.accelerator : "");
  // GCC 12.2 at -O3 reports -Wrestrict inside std::string's insert, inlined for "text" +
  // a temporary string: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  // Each child follows its parent after one space, recursing through submenus. A root Menu has
  // empty text, which is why window menus start "S( " and an empty menu is "S()".
  for (const auto& child : node.children) out += " " + shape(child);
#pragma GCC diagnostic pop
  // The closing parenthesis comes after all children, so nesting in the string matches nesting in
  // the tree.
  return out + ")";
}

// Builds a nested menu from items made separately and from inline options. It then edits that menu
// after it becomes the main window's menu and checks that every edit shows in the runtime tree at
// once.
TEST(MenuPlugin, BuildsAndEditsAMenu) {
  run_shell([](Page& page) {
    // `new` answers `[rid, id]`. The id given in options comes back as `item[1]`.
    json item = page.ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Abrir"}}}});
    ASSERT_TRUE(item.is_array());
    EXPECT_EQ(item[1], "open");
    json check = page.ok("plugin:menu|new", {{"kind", "Check"}, {"options", {{"text", "Negrito"}, {"checked", true}}}});
    json sub = page.ok("plugin:menu|new",
                       {{"kind", "Submenu"},
                        {"options", {{"text", "Arquivo"}, {"items", {ref_array(item, "MenuItem"), {{"item", "Separator"}}}}}}});
    json menu = page.ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {ref(sub, "Submenu")}}}}});
    // No id was given here, yet one comes back as a string, so the plugin supplies one.
    EXPECT_TRUE(menu[1].is_string());

    // items / get answer [rid, id, kind]; asking twice gives the same rids.
    json items = page.ok("plugin:menu|items", {{"rid", sub[0]}, {"kind", "Submenu"}});
    // The two entries are the referenced item and the `{"item": "Separator"}` shorthand.
    ASSERT_EQ(items.size(), 2u);
    // Each entry of `items` is `[rid, id, kind]`. The referenced item keeps the rid it was created
    // with.
    EXPECT_EQ(items[0], json::array({item[0], "open", "MenuItem"}));
    // An inline separator is listed with kind "Predefined", not as a kind of its own.
    EXPECT_EQ(items[1][2], "Predefined");
    // Repeating `items` must not mint new rids for the same entries; the whole answer compares
    // equal.
    EXPECT_EQ(page.ok("plugin:menu|items", {{"rid", sub[0]}, {"kind", "Submenu"}}), items);
    EXPECT_EQ(page.ok("plugin:menu|get", {{"rid", sub[0]}, {"kind", "Submenu"}, {"id", "open"}}), items[0]);
    // An unknown id is not an error; `get` answers null.
    EXPECT_EQ(page.ok("plugin:menu|get", {{"rid", sub[0]}, {"kind", "Submenu"}, {"id", "nothing"}}), nullptr);

    // `append`, `prepend` and `insert` all answer null on success.
    EXPECT_EQ(page.ok("plugin:menu|append", {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {ref(check, "Check")}}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|prepend", {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {{{"text", "Novo"}, {"id", "new"}}}}}), nullptr);
    // After the prepend the submenu holds Novo, Abrir, separator and Negrito: 4 entries. Position
    // 4 therefore places "Sair" at the end, as the shape below confirms.
    EXPECT_EQ(page.ok("plugin:menu|insert", {{"rid", sub[0]}, {"kind", "Submenu"}, {"position", 4}, {"items", {{{"text", "Sair"}}}}}), nullptr);
    // No `window` key is given, and the label "main" is the window that receives the menu.
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    // `main` is read through the world once and reused below. Later shape checks see the live
    // tree, not a copy taken here.
    const auto* main = page.world().window("main");
    ASSERT_TRUE(main->menu);
    // The outer "S(" is the Menu root. "-()" is the separator, and "C+" shows Negrito was created
    // checked.
    EXPECT_EQ(shape(*main->menu), "S( S(Arquivo N(Novo) N(Abrir) -() C+(Negrito) N(Sair)))");

    // Changes show at once in the window's menu.
    EXPECT_EQ(page.ok("plugin:menu|text", {{"rid", item[0]}, {"kind", "MenuItem"}}), "Abrir");
    // Text may hold non-ASCII characters such as the ellipsis; `shape` below shows it unchanged.
    EXPECT_EQ(page.ok("plugin:menu|set_text", {{"rid", item[0]}, {"kind", "MenuItem"}, {"text", "Abrir…"}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|is_enabled", {{"rid", item[0]}, {"kind", "MenuItem"}}), true);
    EXPECT_EQ(page.ok("plugin:menu|set_enabled", {{"rid", item[0]}, {"kind", "MenuItem"}, {"enabled", false}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|is_enabled", {{"rid", item[0]}, {"kind", "MenuItem"}}), false);
    EXPECT_EQ(page.ok("plugin:menu|set_accelerator", {{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", "CmdOrCtrl+Shift+O"}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|is_checked", {{"rid", check[0]}, {"kind", "Check"}}), true);
    EXPECT_EQ(page.ok("plugin:menu|set_checked", {{"rid", check[0]}, {"kind", "Check"}, {"checked", false}}), nullptr);
    // `is_checked` is asked without `kind` and still answers. The rid alone is enough to find a
    // Check.
    EXPECT_EQ(page.ok("plugin:menu|is_checked", {{"rid", check[0]}}), false);
    // Position 4 is now "Sair", a plain item, and `remove_at` answers the removed entry, whose
    // third field is its kind.
    EXPECT_EQ(page.ok("plugin:menu|remove_at", {{"rid", sub[0]}, {"kind", "Submenu"}, {"position", 4}})[2], "MenuItem");
    // Position 9 is past the end of the 5 entries. It is not an error: `remove_at` answers null
    // and removes nothing.
    EXPECT_EQ(page.ok("plugin:menu|remove_at", {{"rid", sub[0]}, {"kind", "Submenu"}, {"position", 9}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|remove", {{"rid", sub[0]}, {"kind", "Submenu"}, {"item", ref(check, "Check")}}), nullptr);
    // The disabled state and the accelerator both appear, and both removed entries are gone from
    // the live tree.
    EXPECT_EQ(shape(*main->menu), "S( S(Arquivo N(Novo) N(Abrir…,off,CmdOrCtrl+Shift+O) -()))");
    // A null accelerator clears it, so the ",CmdOrCtrl+Shift+O" part drops out of the shape.
    EXPECT_EQ(page.ok("plugin:menu|set_accelerator", {{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", nullptr}}), nullptr);
    EXPECT_EQ(shape(*main->menu), "S( S(Arquivo N(Novo) N(Abrir…,off) -()))");

    // The second window has no menu; the first is replaced and answered back.
    EXPECT_FALSE(page.world().window("second")->menu);
    // A Menu made with no options has no items.
    json other = page.ok("plugin:menu|new", {{"kind", "Menu"}});
    // Replacing a window's menu answers the menu it replaced as `[rid, id, kind]`, here the first
    // menu with its generated id.
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", {{"rid", other[0]}, {"window", "main"}}),
              json::array({menu[0], menu[1], "Menu"}));
    // The main window now shows the empty menu: just the root "S()".
    EXPECT_EQ(shape(*main->menu), "S()");

    // Predefined items carry their usual text and accelerator.
    json copy = page.ok("plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", "Copy"}}}});
    // A predefined Copy made with no text gets "Copy" as its text.
    EXPECT_EQ(page.ok("plugin:menu|text", {{"rid", copy[0]}, {"kind", "Predefined"}}), "Copy");
    // The About item is given as an object with a null value, and the `text` option overrides its
    // default text.
    json about = page.ok("plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", {{"About", nullptr}}}, {"text", "Sobre"}}}});
    EXPECT_EQ(page.ok("plugin:menu|text", {{"rid", about[0]}, {"kind", "Predefined"}}), "Sobre");
  });
}

// Covers the default menu as app menu on both windows, and a per-window menu that takes precedence
// over it. It also covers popups with and without a window, the calls named for the mac app
// object, and icons set from bytes, from an image rid, from null and from a path.
TEST(MenuPlugin, AppMenuPopupDefaultAndOtherDesktops) {
  run_shell([](Page& page) {
    // `create_default` takes no arguments and answers a `[rid, id]` pair like `new`.
    json def = page.ok("plugin:menu|create_default");
    ASSERT_TRUE(def.is_array());
    EXPECT_EQ(page.ok("plugin:menu|set_as_app_menu", {{"rid", def[0]}}), nullptr);
    // An app menu appears on every window, so both labels must show the same default tree.
    for (const char* label : {"main", "second"}) {
      const auto* w = page.world().window(label);
      ASSERT_TRUE(w->menu) << label;
      // Predefined entries carry their platform text and accelerator, and "About Demo App" takes
      // the app's name.
      EXPECT_EQ(shape(*w->menu),
                "S( S(File P(Close Window,Ctrl+W) P(Quit,Ctrl+Q)) S(Edit P(Undo,Ctrl+Z) P(Redo,Ctrl+Shift+Z) -() "
                "P(Cut,Ctrl+X) P(Copy,Ctrl+C) P(Paste,Ctrl+V) P(Select All,Ctrl+A)) S(Window P(Minimize) "
                "P(Maximize) -() P(Close Window,Ctrl+W)) S(Help P(About Demo App)))");
    }
    json mine = page.ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {{{"text", "Só aqui"}}}}}}});
    // A window menu set on "second" wins over the app menu for that window only.
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", {{"rid", mine[0]}, {"window", "second"}}), nullptr);
    EXPECT_EQ(shape(*page.world().window("second")->menu), "S( N(Só aqui))");
    // Setting a new app menu answers the previous one, `[rid, id, "Menu"]` of the default menu.
    EXPECT_EQ(page.ok("plugin:menu|set_as_app_menu", {{"rid", mine[0]}}), json::array({def[0], def[1], "Menu"}));

    // A null window sends the popup to "main". A `Logical` position is accepted with its `type`
    // tag.
    EXPECT_EQ(page.ok("plugin:menu|popup", {{"rid", mine[0]}, {"kind", "Menu"}, {"window", nullptr}, {"at", {{"type", "Logical"}, {"x", 10}, {"y", 20}}}}), nullptr);
    // A position with no `type` is also accepted, and the popup lands on "second".
    EXPECT_EQ(page.ok("plugin:menu|popup", {{"rid", mine[0]}, {"kind", "Menu"}, {"window", "second"}, {"at", {{"x", 1}, {"y", 2}}}}), nullptr);
    // Exactly one popup each: main received only the first call, second only the second.
    ASSERT_EQ(page.world().window("main")->popups.size(), 1u);
    EXPECT_EQ(shape(page.world().window("main")->popups[0]), "S( N(Só aqui))");
    EXPECT_EQ(page.world().window("second")->popups.size(), 1u);

    json sub = page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "Janela"}}}});
    // On this runtime both calls answer null for a plain Submenu; the test only checks that they
    // are accepted.
    EXPECT_EQ(page.ok("plugin:menu|set_as_windows_menu_for_nsapp", {{"rid", sub[0]}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|set_as_help_menu_for_nsapp", {{"rid", sub[0]}}), nullptr);

    // A 2×2 PNG encoded by the test helper serves as both raw icon bytes and source for an image
    // resource.
    json png = ostrel::test::encode_png(ostrel::test::test_pixels(2, 2), 2, 2);
    json icon = page.ok("plugin:menu|new", {{"kind", "Icon"}, {"options", {{"text", "Com ícone"}, {"icon", png}}}});
    json image = page.ok("plugin:image|from_bytes", {{"bytes", png}});
    // `set_icon` takes an image rid from the image plugin, and a null icon clears the icon.
    EXPECT_EQ(page.ok("plugin:menu|set_icon", {{"rid", icon[0]}, {"kind", "Icon"}, {"icon", image}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|set_icon", {{"rid", icon[0]}, {"kind", "Icon"}, {"icon", nullptr}}), nullptr);
    // A string icon is read as a path and refused when it lies outside the resource folder.
    EXPECT_EQ(page.error("plugin:menu|set_icon", {{"rid", icon[0]}, {"kind", "Icon"}, {"icon", "/etc/passwd"}}),
              "the image path is outside the program's resource folder");
  });
}

// Menu activation events coming from the world must run the page callback registered as the item's
// handler, and must flip a Check item's state.
TEST(MenuPlugin, ActivationRunsThePageCallbackAndTogglesChecks) {
  run_shell([](Page& page) {
    // The handler is a bare callback number. The string form "__CHANNEL__:42" on the next item is
    // accepted as well, and both resolve to a callback id.
    json check = page.ok("plugin:menu|new", {{"kind", "Check"}, {"options", {{"id", "bold"}, {"text", "Negrito"}}}, {"handler", 41}});
    json plain = page.ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "plain"}}}, {"handler", "__CHANNEL__:42"}});
    json menu = page.ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {ref(check, "Check"), ref(plain, "MenuItem")}}}}});
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    auto* main = page.world().window("main");
    // Only scripts added after this point are counted, whatever the runtime ran before.
    const auto before = main->scripts.size();
    page.world().menu_event("main", "bold");
    page.world().menu_event("main", "plain");
    // An id that no item has produces no script and no failure.
    page.world().menu_event("main", "nobody");
    // Events are queued; `drain` runs them before the scripts are inspected.
    page.world().drain();
    // Two scripts, one for each known id, in the order the events were sent.
    ASSERT_EQ(main->scripts.size(), before + 2);
    EXPECT_EQ(main->scripts[before], page_callback_script(41, "bold"));
    EXPECT_EQ(main->scripts[before + 1], page_callback_script(42, "plain"));
    // The Check was created with no `checked` option and the event turned it on, so activation
    // toggles it.
    EXPECT_EQ(page.ok("plugin:menu|is_checked", {{"rid", check[0]}, {"kind", "Check"}}), true);
  });
}

// Feeds every menu command malformed or mismatched arguments and compares each error text exactly.
// The menu that many cases target must stay empty afterwards.
TEST(MenuPlugin, BadArgumentsAreClearErrors) {
  run_shell([](Page& page) {
    json menu = page.ok("plugin:menu|new", {{"kind", "Menu"}});
    json sub = page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "S"}}}});
    json inner = page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "T"}, {"items", {ref(sub, "Submenu")}}}}});
    json item = page.ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "I"}}}});
    // An image rid is later passed where a menu rid is expected, to show the two kinds of resource
    // are told apart.
    json image = page.ok("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    // Rids are turned into their JSON text so error messages that quote a rid can be built from
    // them.
    const std::string m = menu[0].dump(), s = sub[0].dump(), i = item[0].dump(), img = image.dump();
    // Each case names a command, its arguments and the exact error expected. Refusals must leave
    // the resources untouched, which the last check relies on.
    const std::vector<ErrorCase> cases = {
        {"new", {{"kind", "Toolbar"}}, "invalid args `kind` for command `new`: invalid type: string \"Toolbar\", expected a menu kind"},
        {"new", json::object(), "invalid args `kind` for command `new`: command new missing required key kind"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"text", 5}}}}, "invalid `text` of MenuItem: invalid type: integer `5`, expected a string"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"accelerator", "Ctrl+"}}}}, "invalid accelerator `Ctrl+`"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"accelerator", "Shift"}}}}, "invalid accelerator `Shift`"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"accelerator", "Ctrl+A+B"}}}}, "invalid accelerator `Ctrl+A+B`"},
        {"new", {{"kind", "Predefined"}, {"options", {{"item", "Explode"}}}}, "unknown predefined menu item \"Explode\""},
        {"new", {{"kind", "Predefined"}}, "a Predefined item needs `item`"},
        {"new", {{"kind", "Menu"}, {"handler", "soon"}}, "invalid args `handler` for command `new`: invalid type: string \"soon\", expected a callback id"},
        {"new", {{"kind", "Menu"}, {"options", {{"items", {json::array({9999999, "MenuItem"})}}}}}, "no menu or menu item with resource id 9999999"},
        {"append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {{{"rid", "1"}, {"kind", "MenuItem"}}}}},
         "invalid menu item {\"kind\":\"MenuItem\",\"rid\":\"1\"}: expected [rid, kind], {rid, kind} or item options"},
        {"append", {{"rid", m}, {"kind", "Menu"}, {"items", json::array()}}, "invalid args `rid` for command `append`: invalid type: string \"" + m + "\", expected u32"},
        {"append", {{"rid", menu[0]}, {"kind", "Submenu"}, {"items", json::array()}}, "resource " + m + " is a Menu, not a Submenu"},
        {"append", {{"rid", item[0]}, {"kind", "MenuItem"}, {"items", json::array()}}, "a MenuItem has no items"},
        {"append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(menu, "Menu")}}}, "a Menu cannot be an item of another menu"},
        {"append", {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {ref(inner, "Submenu")}}}, "a menu cannot contain itself"},
        {"append", {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {ref(sub, "Submenu")}}}, "a menu cannot contain itself"},
        {"append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {json::array({item[0], "Check"})}}}, "resource " + i + " is a MenuItem, not a Check"},
        {"append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {json::array({image, "MenuItem"})}}}, "no menu or menu item with resource id " + img},
        {"append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {7}}}, "invalid menu item: invalid type: integer `7`, expected [rid, kind], {rid, kind} or item options"},
        {"append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", "x"}}, "invalid menu items: invalid type: string \"x\", expected a sequence"},
        {"insert", {{"rid", menu[0]}, {"kind", "Menu"}, {"position", 1}, {"items", json::array()}}, "position 1 is past the end of the menu (0 items)"},
        {"remove", {{"rid", menu[0]}, {"kind", "Menu"}, {"item", ref(item, "MenuItem")}}, "the item is not in this menu"},
        {"text", {{"rid", menu[0]}, {"kind", "Menu"}}, "a Menu has no text"},
        {"is_checked", {{"rid", item[0]}, {"kind", "MenuItem"}}, "resource " + i + " is a MenuItem, not a Check"},
        {"set_checked", {{"rid", item[0]}, {"checked", true}}, "resource " + i + " is a MenuItem, not a Check"},
        {"set_enabled", {{"rid", item[0]}, {"kind", "MenuItem"}, {"enabled", "yes"}},
         "invalid args `enabled` for command `set_enabled`: invalid type: string \"yes\", expected a boolean"},
        {"set_accelerator", {{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", "++"}}, "invalid accelerator `++`"},
        {"set_accelerator", {{"rid", sub[0]}, {"kind", "Submenu"}, {"accelerator", "A"}}, "a Submenu has no accelerator"},
        {"set_icon", {{"rid", item[0]}, {"icon", nullptr}}, "a MenuItem has no icon"},
        {"set_icon", {{"rid", sub[0]}, {"icon", 4000000}}, "no image with resource id 4000000"},
        {"set_icon", {{"rid", sub[0]}, {"icon", true}},
         "an image is a resource id, PNG bytes or a path in the resource folder, not boolean `true`"},
        {"set_as_app_menu", {{"rid", sub[0]}}, "resource " + s + " is a Submenu, not a Menu"},
        {"set_as_window_menu", {{"rid", menu[0]}, {"window", "nowhere"}}, "window not found"},
        {"set_as_help_menu_for_nsapp", {{"rid", menu[0]}}, "resource " + m + " is a Menu, not a Submenu"},
        {"popup", {{"rid", menu[0]}, {"kind", "Menu"}, {"at", {{"x", "left"}}}},
         "invalid args `at` for command `popup`: invalid type: map, expected a position {x, y}"},
        {"popup", {{"rid", menu[0]}, {"kind", "Menu"}, {"at", {{"type", "Polar"}, {"x", 1}, {"y", 1}}}},
         "invalid args `at` for command `popup`: invalid type: map, expected a position {x, y}"},
        {"items", {{"rid", image}, {"kind", "Menu"}}, "no menu or menu item with resource id " + img},
    };
    // The command name is prefixed with the plugin name "menu".
    page.expect_errors("menu", cases);
    // After every refused `append` and `insert` above, the menu still has no items.
    EXPECT_EQ(page.ok("plugin:menu|items", {{"rid", menu[0]}, {"kind", "Menu"}}), json::array());
  });
}

// --- bounds ------------------------------------------------------------------------------

const std::string kTooMany = "the menu would show more than 4096 items";
// These two texts are matched exactly by several tests; the window and app menu checks use their
// own wording.
const std::string kTooDeep = "the menu would be nested deeper than 32 levels";

// Builds menus for the bound tests, sharing submenus so that few calls show many items.
struct Menus {
  // Holds the page by reference, so a Menus must not outlive the callback that received the page.
  explicit Menus(Page& p) : page(p) {}
  Page& page;

  // The `{rid, kind}` arguments that most commands take, from a `new` reply.
  json args(const json& entry, const char* kind) { return {{"rid", entry[0]}, {"kind", kind}}; }
  // `count` plain items given inline.
  json leaves(std::size_t count) { return json(std::vector<json>(count, {{"text", "x"}})); }
  // A submenu that shows `shown` items: refs to one shared submenu of 63 (64 as an item), and
  // inline ones for the rest.
  json showing(std::size_t shown) {
    // The block is made once on first use and shared by every later call. Its 63 leaves plus the
    // block itself count 64 shown items per reference.
    if (!block.is_array())
      block = page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "block"}, {"items", leaves(63)}}}});
    // `shown / 64` references to the block, then the remainder inline. For 4095 that is 63 refs
    // (4032 shown) and 63 inline items.
    json items = json(std::vector<json>(shown / 64, ref(block, "Submenu")));
    // The remainder, as plain inline items.
    for (std::size_t i = 0; i < shown % 64; ++i) items.push_back({{"text", "x"}});
    // The returned submenu shows exactly `shown` items below it, not counting itself.
    return page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "sub"}, {"items", items}}}});
  }
  // A Menu holding each given submenu by reference. Listing one submenu twice counts its items
  // twice.
  json menu_of(const std::vector<json>& submenus) {
    json items = json::array();
    for (const auto& s : submenus) items.push_back(ref(s, "Submenu"));
    return page.ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", items}}}});
  }
  // Counts only the direct entries that `items` lists. A block reference counts once, not 64
  // times.
  std::size_t item_count(const json& entry, const char* kind) {
    return page.ok("plugin:menu|items", args(entry, kind)).size();
  }
  // Null until `showing` first runs; after that, the `new` reply of the shared block.
  json block = nullptr;  // shows 63, counts 64 as an item
};

// The limit of 4096 shown items is checked by `new`, `append`, `prepend` and `insert` as they grow
// a submenu. It is checked again by `popup`, `set_as_window_menu` and `set_as_app_menu` for a menu
// that grew while not in use.
TEST(MenuBounds, ShownItemsAtTheBoundAcceptedPastItRefusedAtEveryGrowingCall) {
  run_shell([](Page& page) {
    Menus m(page);
    const auto block = [&] { return ref(m.block, "Submenu"); };
    // `showing(0)` is called only for its side effect of making the block; the empty submenu it
    // returns is dropped.
    m.showing(0);  // makes the block

    // new: 64 refs to the block show 4096; one inline item more is one too many.
    json fan = json(std::vector<json>(64, block()));
    // `call` is used rather than `ok` so that only success is checked and the reply is ignored.
    EXPECT_TRUE(page.call("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"items", fan}}}}).ok);
    // One inline item more makes 4097, one past the bound.
    fan.push_back({{"text", "one more"}});
    EXPECT_EQ(page.error("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"items", fan}}}}), kTooMany);
    // One list of more than 4096 items is refused before any is made.
    EXPECT_EQ(page.error("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", m.leaves(4097)}}}}), kTooMany);

    // append, prepend, insert: a submenu showing 4032 takes one block more, not two.
    for (const char* command : {"append", "prepend", "insert"}) {
      // `showing(4032)` is 63 block references and no inline items. One block more reaches 4096; a
      // second would reach 4160.
      json sub = m.showing(4032);
      json grow = m.args(sub, "Submenu");
      grow["items"] = json::array({block()});
      // `insert` puts the block after the first entry. `append` and `prepend` still succeed with
      // this extra key present.
      grow["position"] = 1;
      EXPECT_EQ(page.ok(std::string("plugin:menu|") + command, grow), nullptr) << command;
      // The count after the first, accepted growth is the reference for proving the refusal left
      // the submenu as it was.
      const std::size_t items = m.item_count(sub, "Submenu");
      EXPECT_EQ(page.error(std::string("plugin:menu|") + command, grow), kTooMany) << command;
      EXPECT_EQ(m.item_count(sub, "Submenu"), items) << command << ": a refused call changes nothing";
    }

    // A menu that is in no menu bar can pass the bound through a submenu of its own that
    // grows; showing it is refused.
    json at_bound = m.menu_of({m.showing(4095)});
    // `showing(4095)` shows 4095, so a menu holding it shows 4096. One leaf more in `small` makes
    // its menu show 4097.
    json small = m.showing(4095);
    json past_bound = m.menu_of({small});
    json one_more = m.args(small, "Submenu");
    one_more["items"] = m.leaves(1);
    // `small` is in no menu in use, so this append is accepted even though `past_bound` now
    // exceeds the limit.
    EXPECT_EQ(page.ok("plugin:menu|append", one_more), nullptr);
    for (const char* command : {"popup", "set_as_window_menu", "set_as_app_menu"}) {
      EXPECT_EQ(page.error(std::string("plugin:menu|") + command, m.args(past_bound, "Menu")), kTooMany) << command;
      // The menu at the bound can still be shown by each of the three commands.
      EXPECT_TRUE(page.call(std::string("plugin:menu|") + command, m.args(at_bound, "Menu")).ok) << command;
    }
    // Only the accepted popup of `at_bound` reached a window. The refused popup added nothing.
    EXPECT_EQ(page.world().window("main")->popups.size(), 1u);
  });
}

// Growing a submenu must be checked against every menu in use that shows it, counting each place
// it appears. The window menu and the app menu each report their own error.
TEST(MenuBounds, GrowingASubmenuOfAMenuInUseChecksWhatThatMenuShows) {
  run_shell([](Page& page) {
    Menus m(page);
    // The window menu holds the same submenu twice: 2 x (1 + 2047) = 4096 items.
    json shared = m.showing(2047);
    // Holding `shared` twice puts the window menu at 2 × (1 + 2047) = 4096, at the bound.
    json window_menu = m.menu_of({shared, shared});
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", m.args(window_menu, "Menu")), nullptr);
    // `showing(4094)` plus the submenu itself puts the app menu at 4095, one below the bound.
    json app_shared = m.showing(4094);
    json app_menu = m.menu_of({app_shared});
    EXPECT_EQ(page.ok("plugin:menu|set_as_app_menu", m.args(app_menu, "Menu")), nullptr);
    // Kept to show that the refused append below leaves the window's tree as it was.
    const std::string window_before = shape(*page.world().window("main")->menu);

    // One item more in the shared submenu is two more in the window menu.
    json grow = m.args(shared, "Submenu");
    grow["items"] = m.leaves(1);
    // Adding 1 to `shared` would add 2 to the window menu (4098), so the window menu is named in
    // the error.
    EXPECT_EQ(page.error("plugin:menu|append", grow), "the window menu would show more than 4096 items");
    // The submenu's direct entries are still 31 block refs and 63 leaves, so the refused call
    // changed nothing.
    EXPECT_EQ(m.item_count(shared, "Submenu"), 31u + 63u);
    EXPECT_EQ(shape(*page.world().window("main")->menu), window_before);
    // The app menu (shown by the second window) takes one more item and no second.
    json grow_app = m.args(app_shared, "Submenu");
    grow_app["items"] = m.leaves(1);
    // The app menu goes from 4095 to 4096, at the bound, so this first append is accepted.
    EXPECT_EQ(page.ok("plugin:menu|append", grow_app), nullptr);
    EXPECT_EQ(page.error("plugin:menu|append", grow_app), "the app menu would show more than 4096 items");
    // Once the window has another menu, the submenu may grow again.
    EXPECT_TRUE(page.call("plugin:menu|set_as_window_menu", m.args(page.ok("plugin:menu|new", {{"kind", "Menu"}}), "Menu")).ok);
    // With `shared` out of use, the same append that was refused now succeeds.
    EXPECT_EQ(page.ok("plugin:menu|append", grow), nullptr);
  });
}

// A count of shown items that multiplies through shared submenus must be refused by the call that
// would create it, not after expanding it.
TEST(MenuBounds, SharedSubmenuFanOutIsRefusedAtOnce) {
  // Before the bound this grew to gigabytes: 4096 x a submenu of 4096 x a submenu of 4096.
  run_shell([](Page& page) {
    // An empty submenu shows only itself, so each reference to it counts one.
    json leaf = page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "leaf"}}}});
    // 4096 references to `leaf` show exactly 4096 items, so `wide` is accepted.
    json wide = page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"items", std::vector<json>(4096, ref(leaf, "Submenu"))}}}});
    // 4096 references to `wide` would show 4096 × 4097 items, far past the bound, and are refused
    // at once.
    EXPECT_EQ(page.error("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"items", std::vector<json>(4096, ref(wide, "Submenu"))}}}}),
              kTooMany);
    json menu = page.ok("plugin:menu|new", {{"kind", "Menu"}});
    // `append` refuses the same fan-out on an existing menu.
    EXPECT_EQ(page.error("plugin:menu|append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", std::vector<json>(4096, ref(wide, "Submenu"))}}),
              kTooMany);
    // The refused append left the menu empty, so showing it is accepted and shows nothing.
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    EXPECT_EQ(shape(*page.world().window("main")->menu), "S()");
  });
}

// The limit of 32 levels holds for inline items within one call and for chains built over many
// calls. A menu in use also cannot be deepened through its innermost submenu.
TEST(MenuBounds, DepthAtTheBoundAcceptedPastItRefused) {
  run_shell([](Page& page) {
    // Inline, in one call: a menu's items nested 32 levels deep, then 33.
    auto nested = [](int levels) {
      // The innermost level is a plain item; each loop pass wraps the current options in one more
      // submenu.
      json options = {{"text", "leaf"}};
      for (int level = 1; level < levels; ++level) {
        json outer = {{"text", "level"}, {"items", json::array()}};
        outer["items"].push_back(std::move(options));
        options = std::move(outer);
      }
      // The nested options become the Menu's single item, so the Menu itself adds no level to the
      // count.
      return json{{"kind", "Menu"}, {"options", {{"items", json::array({std::move(options)})}}}};
    };
    // `nested(32)` puts the leaf 32 levels below the Menu, at the bound.
    EXPECT_TRUE(page.call("plugin:menu|new", nested(32)).ok);
    EXPECT_EQ(page.error("plugin:menu|new", nested(33)), kTooDeep);
    // Far past the bound, the menu's own depth check still gives the same error.
    EXPECT_EQ(page.error("plugin:menu|new", nested(100)), kTooDeep);
    // Deeper still, the arguments themselves are refused before the menu sees them. (200
    // levels of submenus are about 400 of JSON; the test's own writer of the arguments
    // recurses, so not many more under the sanitizer's larger frames.)
    EXPECT_EQ(page.error("plugin:menu|new", nested(200)),
              "the call's arguments are nested deeper than 256 levels");

    // Across calls: each submenu holds the one before; a chain of 33 submenus is 32 levels.
    std::vector<json> chain = {page.ok("plugin:menu|new", {{"kind", "Submenu"}})};
    // Builds the `new` arguments for a submenu whose single item references `inner`.
    auto holding = [&](const json& inner) {
      return json{{"kind", "Submenu"}, {"options", {{"items", {ref(inner, "Submenu")}}}}};
    };
    while (chain.size() < 33) chain.push_back(page.ok("plugin:menu|new", holding(chain.back())));
    // One more submenu on top would make 33 levels, so it is refused.
    EXPECT_EQ(page.error("plugin:menu|new", holding(chain.back())), kTooDeep);
    // A Menu holding `chain[31]` is accepted, but holding `chain[32]` is refused below, so placing
    // a chain in a Menu counts one level more.
    EXPECT_TRUE(page.call("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {ref(chain[31], "Submenu")}}}}}).ok);
    // A Menu made empty so it can be grown by `append` and then shown.
    json menu = page.ok("plugin:menu|new", {{"kind", "Menu"}});
    // `append` refuses the same depth that `new` refused above.
    EXPECT_EQ(page.error("plugin:menu|append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(chain[32], "Submenu")}}}), kTooDeep);
    EXPECT_EQ(page.ok("plugin:menu|append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(chain[31], "Submenu")}}}), nullptr);
    // The window menu now holds the chain up to its bound.
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    // The window menu now reaches 32 levels: the innermost submenu takes no item.
    EXPECT_EQ(page.error("plugin:menu|append", {{"rid", chain[0][0]}, {"kind", "Submenu"}, {"items", {{{"text", "x"}}}}}),
              "the window menu would be nested deeper than 32 levels");
  });
}

// Once the depth bound is reached, every further call stacking submenus must keep being refused
// with the depth error and nothing else.
TEST(MenuBounds, AChainOfManyCallsStaysRefused) {
  // Before the bound, 100000 such calls and showing the last one crashed the program. Past
  // call 33 nothing changes, so the sanitizer build makes fewer of them, within the time a
  // test has there.
  constexpr int kCalls = OSTREL_TEST_ASAN ? 20000 : 100000;
  run_shell([](Page& page) {
    // Each call a submenu holding the last one accepted: 32 levels, then refusals.
    json last = page.ok("plugin:menu|new", {{"kind", "Submenu"}});
    int accepted = 0;
    for (int i = 0; i < kCalls; ++i) {
      auto reply = page.call("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"items", {ref(last, "Submenu")}}}}});
      // Only an accepted reply moves `last`, so each attempt after the bound tries the same depth
      // again.
      if (reply.ok) {
        last = reply.value;
        ++accepted;
      } else if (reply.value != kTooDeep) {
        // Any refusal other than the depth error fails the test at once.
        FAIL() << reply.value;
      }
    }
    // 32 submenus stacked on the base submenu, matching the 33-submenu chain of the test above.
    EXPECT_EQ(accepted, 32);
    json menu = page.ok("plugin:menu|new", {{"kind", "Menu"}});
    // The finished chain cannot go into a Menu, and the Menu stays empty.
    EXPECT_EQ(page.error("plugin:menu|append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(last, "Submenu")}}}), kTooDeep);
    // The menu left empty by the refusal can still be shown.
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
  });
}

// A chain grown downward from an unshown menu may exceed the depth bound, since each append is
// checked only below the submenu it grows. Showing the menu must be refused, and releasing it must
// not overflow the stack.
TEST(MenuBounds, AChainGrownTopDownIsNotShownAndFreesWithoutRecursion) {
  run_shell([](Page& page) {
    // Each step appends to the tip a new submenu holding 30 inline levels, the last of which
    // holds the next tip; the page lets go of the ids it no longer needs. No menu in use
    // holds the chain, and each append is 31 levels deep below the submenu it grows, so
    // each is accepted: 60000 levels in all.
    json menu = page.ok("plugin:menu|new", {{"kind", "Menu"}});
    json tip = page.ok("plugin:menu|new", {{"kind", "Submenu"}});
    // The first tip is the only entry put in the menu directly; each later step hangs below it.
    EXPECT_EQ(page.ok("plugin:menu|append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(tip, "Submenu")}}}), nullptr);
    for (int levels = 0; levels < 60000; levels += 31) {
      // `next` is the empty submenu that becomes the tip after this step.
      json next = page.ok("plugin:menu|new", {{"kind", "Submenu"}});
      // The innermost inline submenu, whose only item references `next`.
      json segment = {{"items", json::array({ref(next, "Submenu")})}};
      // Wraps 29 more times, giving 30 inline submenu levels around the reference to `next`.
      for (int level = 1; level < 30; ++level) {
        json outer = {{"text", "level"}, {"items", json::array()}};
        outer["items"].push_back(std::move(segment));
        segment = std::move(outer);
      }
      // `made` holds the inline levels, and through them `next`.
      json made = page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"items", json::array({std::move(segment)})}}}});
      // Growing the tip is accepted: the append is 31 levels deep below the submenu it grows.
      ASSERT_EQ(page.ok("plugin:menu|append", {{"rid", tip[0]}, {"kind", "Submenu"}, {"items", {ref(made, "Submenu")}}}), nullptr);
      // Closing the rids of `tip` and `made` leaves only the menu holding them, so the chain's
      // entries live only through that menu.
      for (const json* done : {&tip, &made}) ASSERT_EQ(page.ok("plugin:resources|close", {{"rid", (*done)[0]}}), nullptr);
      // The step count advances by 31 levels per iteration, matching the `levels += 31` step.
      tip = next;
    }
    // Each way of showing the menu measures its depth and refuses.
    EXPECT_EQ(page.error("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), kTooDeep);
    EXPECT_EQ(page.error("plugin:menu|set_as_app_menu", {{"rid", menu[0]}}), kTooDeep);
    EXPECT_EQ(page.error("plugin:menu|popup", {{"rid", menu[0]}, {"kind", "Menu"}}), kTooDeep);
    // The menu alone holds the chain now: closing it frees 60000 levels in one go, more than
    // a release that recursed could take on the stack of a debug build.
    EXPECT_EQ(page.ok("plugin:resources|close", {{"rid", tip[0]}}), nullptr);
    // Closing the menu releases the whole chain at once.
    EXPECT_EQ(page.ok("plugin:resources|close", {{"rid", menu[0]}}), nullptr);
    // After the release, a default menu can still be made: the program is still running and the
    // released entries are no longer counted.
    EXPECT_TRUE(page.call("plugin:menu|create_default").ok);
  });
}

// The application may hold at most 65536 live menu entries. The limit applies to every command
// that would add entries, and freed entries give room back.
TEST(MenuBounds, LiveEntriesAtTheBoundAcceptedPastItRefused) {
  run_shell([](Page& page) {
    Menus m(page);
    // 15 submenus of 4096 inline items and one of 4080: 65536 entries with their submenus.
    std::vector<json> made;
    for (int i = 0; i < 15; ++i)
      made.push_back(page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"items", m.leaves(4096)}}}}));
    made.push_back(page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"items", m.leaves(4080)}}}}));
    const std::string too_many = "too many menu entries in this application (at most 65536)";
    // Even a single bare item exceeds the count.
    EXPECT_EQ(page.error("plugin:menu|new", {{"kind", "MenuItem"}}), too_many);
    // The limit holds across the application, so a call from the "second" window is refused too.
    EXPECT_EQ(page.error("plugin:menu|new", {{"kind", "MenuItem"}}, "second"), too_many);
    EXPECT_EQ(page.error("plugin:menu|create_default"), too_many);
    // `append` of one leaf is refused like `new`.
    EXPECT_EQ(page.error("plugin:menu|append", {{"rid", made[0][0]}, {"kind", "Submenu"}, {"items", m.leaves(1)}}), too_many);
    // An entry that goes makes room for one.
    json removed = page.ok("plugin:menu|remove_at", {{"rid", made[0][0]}, {"kind", "Submenu"}, {"position", 0}});
    // Closing the removed entry's rid frees its slot.
    EXPECT_EQ(page.ok("plugin:resources|close", {{"rid", removed[0]}}), nullptr);
    EXPECT_TRUE(page.call("plugin:menu|new", {{"kind", "MenuItem"}}).ok);
    // The one freed slot is taken by the previous call, so the next one is refused again.
    EXPECT_EQ(page.error("plugin:menu|new", {{"kind", "MenuItem"}}), too_many);
    // Closing `made[1]` frees its 4096 items and itself, enough room for the default menu.
    EXPECT_EQ(page.ok("plugin:resources|close", {{"rid", made[1][0]}}), nullptr);
    EXPECT_TRUE(page.call("plugin:menu|create_default").ok);
  });
}

// Menu text and icon data together may take at most 64 MiB across the application. The limit
// applies to `new`, `set_text` and `set_icon`, but an icon taken from an image resource is not
// counted a second time.
TEST(MenuBounds, EntryTextAndIconBytesAtTheBoundAcceptedPastItRefused) {
  run_shell([](Page& page) {
    // Four entries of 16 MiB each: an id of one byte and a text of the rest.
    const std::string text((std::size_t{16} << 20) - 1, 't');
    std::vector<json> made;
    for (const char* id : {"a", "b", "c", "d"})
      made.push_back(page.ok("plugin:menu|new", {{"kind", "Icon"}, {"options", {{"id", id}, {"text", text}}}}));
    const std::string too_much = "too much menu text and icon data in this application (at most 64 MiB)";
    // Its one-byte id would be 1 byte past the 64 MiB bound.
    EXPECT_EQ(page.error("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "e"}}}}), too_much);
    json longer = {{"rid", made[0][0]}, {"kind", "Icon"}, {"text", text + "!"}};
    // Replacing a text with one byte longer would also pass the bound, so it is refused.
    EXPECT_EQ(page.error("plugin:menu|set_text", longer), too_much);
    // The refused `set_text` left the old text in place, checked by its length.
    EXPECT_EQ(page.ok("plugin:menu|text", {{"rid", made[0][0]}, {"kind", "Icon"}}).get_ref<const std::string&>().size(), text.size());
    json png = ostrel::test::encode_png(ostrel::test::test_pixels(2, 2), 2, 2);
    // The raw PNG bytes would be counted as icon data and pass the bound.
    EXPECT_EQ(page.error("plugin:menu|set_icon", {{"rid", made[0][0]}, {"kind", "Icon"}, {"icon", png}}), too_much);
    // An image of the resource table is counted there, not again.
    json image = page.ok("plugin:image|from_bytes", {{"bytes", png}});
    // The same PNG given as an image rid is accepted, since its bytes are already held by the
    // resource table.
    EXPECT_EQ(page.ok("plugin:menu|set_icon", {{"rid", made[0][0]}, {"kind", "Icon"}, {"icon", image}}), nullptr);
    // A shorter text makes room.
    EXPECT_EQ(page.ok("plugin:menu|set_text", {{"rid", made[1][0]}, {"kind", "Icon"}, {"text", "short"}}), nullptr);
    EXPECT_TRUE(page.call("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "e"}}}}).ok);
    // Setting an accelerator on an entry still succeeds.
    EXPECT_EQ(page.ok("plugin:menu|set_accelerator", {{"rid", made[0][0]}, {"kind", "Icon"}, {"accelerator", "Ctrl+K"}}), nullptr);
  });
}

// Error texts cut a long value to its first 64 characters and add an ellipsis, so a 1 MiB argument
// does not end up in the message.
TEST(MenuBounds, ErrorTextsShowOnlyTheStartOfALongValue) {
  run_shell([](Page& page) {
    // 1 MiB of one character, far longer than any message keeps.
    const std::string big(1 << 20, 'q');
    // With the opening quote the cut shows 64 characters: the quote and 63 q's, then the ellipsis.
    const std::string start = std::string(63, 'q') + "…";  // after a quote
    json item = page.ok("plugin:menu|new", {{"kind", "MenuItem"}});
    const std::string i = item[0].dump();
    // In each message the value is cut to 64 characters: `Ctrl+` plus 59 q's, 64 q's alone, or
    // `["` plus 62 q's, always followed by the ellipsis.
    std::vector<ErrorCase> cases = {
        {"new", {{"kind", big}}, "invalid args `kind` for command `new`: invalid type: string \"" + start + ", expected a menu kind"},
        {"text", {{"rid", item[0]}, {"kind", big}}, "invalid args `kind` for command `text`: invalid type: string \"" + start + ", expected a menu kind"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"id", json::array({big})}}}}, "invalid `id` of MenuItem: invalid type: sequence, expected a string"},
        {"new", {{"kind", "Check"}, {"options", {{"checked", big}}}}, "invalid `checked` of Check: invalid type: string \"" + start + ", expected a boolean"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"accelerator", "Ctrl+" + big + "+A"}}}}, "invalid accelerator `Ctrl+" + std::string(59, 'q') + "…`"},
        {"set_accelerator", {{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", big + "+A"}}, "invalid accelerator `" + std::string(64, 'q') + "…`"},
        {"new", {{"kind", "Predefined"}, {"options", {{"item", big}}}}, "unknown predefined menu item \"" + start},
        {"new", {{"kind", "Menu"}, {"options", {{"items", big}}}}, "invalid menu items: invalid type: string \"" + start + ", expected a sequence"},
        {"new", {{"kind", "Menu"}, {"options", {{"items", json::array({json::array({big, "MenuItem"})})}}}},
         "invalid menu item [\"" + std::string(62, 'q') + "…: expected [rid, kind], {rid, kind} or item options"},
        {"append", {{"rid", 1}, {"kind", "Menu"}, {"items", {json::array({item[0], big})}}}, ""},
        {"set_enabled", {{"rid", item[0]}, {"kind", "MenuItem"}, {"enabled", big}},
         "invalid args `enabled` for command `set_enabled`: invalid type: string \"" + start + ", expected a boolean"},
    };
    // A real menu to receive the append case, so that its error comes from the item's kind, not
    // from the menu's rid.
    json menu = page.ok("plugin:menu|new", {{"kind", "Menu"}});
    // Points the append case at the menu made just above.
    cases[9].args["rid"] = menu[0];
    // The expected text quotes the item's rid and the 1 MiB kind cut to 64 characters.
    cases[9].error = "resource " + i + " is a MenuItem, not a " + std::string(64, 'q') + "…";
    // All cases run only after the append case is completed above.
    page.expect_errors("menu", cases);
  });
}

}  // namespace
}  // namespace pluginstest
