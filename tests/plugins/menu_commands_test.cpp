// The menu plugin, through page calls on the headless runtime.

#include <gtest/gtest.h>

#include "ostrel/events.hpp"
#include "plugins_fixture.hpp"
#include "png_test_util.hpp"

namespace pluginstest {
namespace {

// An item as the page API names it, and the array form that is accepted too.
json ref(const json& created, const char* kind) { return {{"rid", created[0]}, {"kind", kind}}; }
json ref_array(const json& created, const char* kind) { return json::array({created[0], kind}); }

// The shape of a runtime menu: kind letters, texts and states, for comparisons.
std::string shape(const MenuNode& node) {
  std::string kind;
  switch (node.kind) {
    case MenuNode::Kind::Submenu: kind = "S"; break;
    case MenuNode::Kind::Normal: kind = "N"; break;
    case MenuNode::Kind::Check: kind = node.checked ? "C+" : "C-"; break;
    case MenuNode::Kind::Icon: kind = "I"; break;
    case MenuNode::Kind::Predefined: kind = "P"; break;
    case MenuNode::Kind::Separator: kind = "-"; break;
  }
  std::string out = kind + "(" + node.text + (node.enabled ? "" : ",off") +
                    (node.accelerator ? "," + *node.accelerator : "");
  // GCC 12.2 at -O3 reports -Wrestrict inside std::string's insert, inlined for "text" +
  // a temporary string: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  for (const auto& child : node.children) out += " " + shape(child);
#pragma GCC diagnostic pop
  return out + ")";
}

TEST(MenuPlugin, BuildsAndEditsAMenu) {
  run_shell([](Page& page) {
    json item = page.ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Abrir"}}}});
    ASSERT_TRUE(item.is_array());
    EXPECT_EQ(item[1], "open");
    json check = page.ok("plugin:menu|new", {{"kind", "Check"}, {"options", {{"text", "Negrito"}, {"checked", true}}}});
    json sub = page.ok("plugin:menu|new",
                       {{"kind", "Submenu"},
                        {"options", {{"text", "Arquivo"}, {"items", {ref_array(item, "MenuItem"), {{"item", "Separator"}}}}}}});
    json menu = page.ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {ref(sub, "Submenu")}}}}});
    EXPECT_TRUE(menu[1].is_string());

    // items / get answer [rid, id, kind]; asking twice gives the same rids.
    json items = page.ok("plugin:menu|items", {{"rid", sub[0]}, {"kind", "Submenu"}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], json::array({item[0], "open", "MenuItem"}));
    EXPECT_EQ(items[1][2], "Predefined");
    EXPECT_EQ(page.ok("plugin:menu|items", {{"rid", sub[0]}, {"kind", "Submenu"}}), items);
    EXPECT_EQ(page.ok("plugin:menu|get", {{"rid", sub[0]}, {"kind", "Submenu"}, {"id", "open"}}), items[0]);
    EXPECT_EQ(page.ok("plugin:menu|get", {{"rid", sub[0]}, {"kind", "Submenu"}, {"id", "nothing"}}), nullptr);

    EXPECT_EQ(page.ok("plugin:menu|append", {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {ref(check, "Check")}}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|prepend", {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {{{"text", "Novo"}, {"id", "new"}}}}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|insert", {{"rid", sub[0]}, {"kind", "Submenu"}, {"position", 4}, {"items", {{{"text", "Sair"}}}}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    const auto* main = page.world().window("main");
    ASSERT_TRUE(main->menu);
    EXPECT_EQ(shape(*main->menu), "S( S(Arquivo N(Novo) N(Abrir) -() C+(Negrito) N(Sair)))");

    // Changes show at once in the window's menu.
    EXPECT_EQ(page.ok("plugin:menu|text", {{"rid", item[0]}, {"kind", "MenuItem"}}), "Abrir");
    EXPECT_EQ(page.ok("plugin:menu|set_text", {{"rid", item[0]}, {"kind", "MenuItem"}, {"text", "Abrir…"}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|is_enabled", {{"rid", item[0]}, {"kind", "MenuItem"}}), true);
    EXPECT_EQ(page.ok("plugin:menu|set_enabled", {{"rid", item[0]}, {"kind", "MenuItem"}, {"enabled", false}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|is_enabled", {{"rid", item[0]}, {"kind", "MenuItem"}}), false);
    EXPECT_EQ(page.ok("plugin:menu|set_accelerator", {{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", "CmdOrCtrl+Shift+O"}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|is_checked", {{"rid", check[0]}, {"kind", "Check"}}), true);
    EXPECT_EQ(page.ok("plugin:menu|set_checked", {{"rid", check[0]}, {"kind", "Check"}, {"checked", false}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|is_checked", {{"rid", check[0]}}), false);
    EXPECT_EQ(page.ok("plugin:menu|remove_at", {{"rid", sub[0]}, {"kind", "Submenu"}, {"position", 4}})[2], "MenuItem");
    EXPECT_EQ(page.ok("plugin:menu|remove_at", {{"rid", sub[0]}, {"kind", "Submenu"}, {"position", 9}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|remove", {{"rid", sub[0]}, {"kind", "Submenu"}, {"item", ref(check, "Check")}}), nullptr);
    EXPECT_EQ(shape(*main->menu), "S( S(Arquivo N(Novo) N(Abrir…,off,CmdOrCtrl+Shift+O) -()))");
    EXPECT_EQ(page.ok("plugin:menu|set_accelerator", {{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", nullptr}}), nullptr);
    EXPECT_EQ(shape(*main->menu), "S( S(Arquivo N(Novo) N(Abrir…,off) -()))");

    // The second window has no menu; the first is replaced and answered back.
    EXPECT_FALSE(page.world().window("second")->menu);
    json other = page.ok("plugin:menu|new", {{"kind", "Menu"}});
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", {{"rid", other[0]}, {"window", "main"}}),
              json::array({menu[0], menu[1], "Menu"}));
    EXPECT_EQ(shape(*main->menu), "S()");

    // Predefined items carry their usual text and accelerator.
    json copy = page.ok("plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", "Copy"}}}});
    EXPECT_EQ(page.ok("plugin:menu|text", {{"rid", copy[0]}, {"kind", "Predefined"}}), "Copy");
    json about = page.ok("plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", {{"About", nullptr}}}, {"text", "Sobre"}}}});
    EXPECT_EQ(page.ok("plugin:menu|text", {{"rid", about[0]}, {"kind", "Predefined"}}), "Sobre");
  });
}

TEST(MenuPlugin, AppMenuPopupDefaultAndOtherDesktops) {
  run_shell([](Page& page) {
    json def = page.ok("plugin:menu|create_default");
    ASSERT_TRUE(def.is_array());
    EXPECT_EQ(page.ok("plugin:menu|set_as_app_menu", {{"rid", def[0]}}), nullptr);
    for (const char* label : {"main", "second"}) {
      const auto* w = page.world().window(label);
      ASSERT_TRUE(w->menu) << label;
      EXPECT_EQ(shape(*w->menu),
                "S( S(File P(Close Window,Ctrl+W) P(Quit,Ctrl+Q)) S(Edit P(Undo,Ctrl+Z) P(Redo,Ctrl+Shift+Z) -() "
                "P(Cut,Ctrl+X) P(Copy,Ctrl+C) P(Paste,Ctrl+V) P(Select All,Ctrl+A)) S(Window P(Minimize) "
                "P(Maximize) -() P(Close Window,Ctrl+W)) S(Help P(About Demo App)))");
    }
    json mine = page.ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {{{"text", "Só aqui"}}}}}}});
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", {{"rid", mine[0]}, {"window", "second"}}), nullptr);
    EXPECT_EQ(shape(*page.world().window("second")->menu), "S( N(Só aqui))");
    EXPECT_EQ(page.ok("plugin:menu|set_as_app_menu", {{"rid", mine[0]}}), json::array({def[0], def[1], "Menu"}));

    EXPECT_EQ(page.ok("plugin:menu|popup", {{"rid", mine[0]}, {"kind", "Menu"}, {"window", nullptr}, {"at", {{"type", "Logical"}, {"x", 10}, {"y", 20}}}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|popup", {{"rid", mine[0]}, {"kind", "Menu"}, {"window", "second"}, {"at", {{"x", 1}, {"y", 2}}}}), nullptr);
    ASSERT_EQ(page.world().window("main")->popups.size(), 1u);
    EXPECT_EQ(shape(page.world().window("main")->popups[0]), "S( N(Só aqui))");
    EXPECT_EQ(page.world().window("second")->popups.size(), 1u);

    json sub = page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "Janela"}}}});
    EXPECT_EQ(page.ok("plugin:menu|set_as_windows_menu_for_nsapp", {{"rid", sub[0]}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|set_as_help_menu_for_nsapp", {{"rid", sub[0]}}), nullptr);

    json png = ostrel::test::encode_png(ostrel::test::test_pixels(2, 2), 2, 2);
    json icon = page.ok("plugin:menu|new", {{"kind", "Icon"}, {"options", {{"text", "Com ícone"}, {"icon", png}}}});
    json image = page.ok("plugin:image|from_bytes", {{"bytes", png}});
    EXPECT_EQ(page.ok("plugin:menu|set_icon", {{"rid", icon[0]}, {"kind", "Icon"}, {"icon", image}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|set_icon", {{"rid", icon[0]}, {"kind", "Icon"}, {"icon", nullptr}}), nullptr);
    EXPECT_EQ(page.error("plugin:menu|set_icon", {{"rid", icon[0]}, {"kind", "Icon"}, {"icon", "/etc/passwd"}}),
              "the image path is outside the program's resource folder");
  });
}

TEST(MenuPlugin, ActivationRunsThePageCallbackAndTogglesChecks) {
  run_shell([](Page& page) {
    json check = page.ok("plugin:menu|new", {{"kind", "Check"}, {"options", {{"id", "bold"}, {"text", "Negrito"}}}, {"handler", 41}});
    json plain = page.ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "plain"}}}, {"handler", "__CHANNEL__:42"}});
    json menu = page.ok("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {ref(check, "Check"), ref(plain, "MenuItem")}}}}});
    EXPECT_EQ(page.ok("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), nullptr);
    auto* main = page.world().window("main");
    const auto before = main->scripts.size();
    page.world().menu_event("main", "bold");
    page.world().menu_event("main", "plain");
    page.world().menu_event("main", "nobody");
    page.world().drain();
    ASSERT_EQ(main->scripts.size(), before + 2);
    EXPECT_EQ(main->scripts[before], page_callback_script(41, "bold"));
    EXPECT_EQ(main->scripts[before + 1], page_callback_script(42, "plain"));
    EXPECT_EQ(page.ok("plugin:menu|is_checked", {{"rid", check[0]}, {"kind", "Check"}}), true);
  });
}

TEST(MenuPlugin, BadArgumentsAreClearErrors) {
  run_shell([](Page& page) {
    json menu = page.ok("plugin:menu|new", {{"kind", "Menu"}});
    json sub = page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "S"}}}});
    json inner = page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "T"}, {"items", {ref(sub, "Submenu")}}}}});
    json item = page.ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "I"}}}});
    json image = page.ok("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    const std::string m = menu[0].dump(), s = sub[0].dump(), i = item[0].dump(), img = image.dump();
    struct Case {
      const char* command;
      json args;
      std::string error;
    } cases[] = {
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
    for (const auto& c : cases)
      EXPECT_EQ(page.error(std::string("plugin:menu|") + c.command, c.args), c.error) << c.command << " " << c.args;
    EXPECT_EQ(page.ok("plugin:menu|items", {{"rid", menu[0]}, {"kind", "Menu"}}), json::array());
  });
}

TEST(MenuPlugin, DeepInlineNestingIsRefused) {
  run_shell([](Page& page) {
    json options = {{"text", "leaf"}};
    for (int depth = 0; depth < 40; ++depth) options = {{"text", "level"}, {"items", {options}}};
    EXPECT_EQ(page.error("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {options}}}}}),
              "menu items are nested too deeply");
  });
}

}  // namespace
}  // namespace pluginstest
