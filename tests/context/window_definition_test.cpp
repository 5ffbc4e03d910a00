/*
 * Tests the window definition reader, in both its JSON and text forms, and the label validator.
 * window_definition_for_each_field visits every field with its key and aliases, and the as_json
 * overloads turn each visited value into JSON. This lets the tables kDefaults and kSamples name
 * fields by key and compare JSON values. Both tables must list fields in key-list order, which the
 * first test checks, because the array form of a definition is read by position.
 */
#include "ostrel/window_definition.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;
using ostrel::WindowDefinition;

// --- a field's value as JSON, so that tables can name fields by key --------------------

json as_json(bool v) { return v; }
// Every numeric field is read back as a double, so samples expect 10.0 for an input of 10.
json as_json(double v) { return v; }
json as_json(const std::string& v) { return v; }
// A URL becomes [kind, value]. Any kind other than App or External is written as "custom".
json as_json(const ostrel::WindowUrl& u) {
  const char* kind = u.kind == ostrel::WindowUrl::Kind::App        ? "app"
                     : u.kind == ostrel::WindowUrl::Kind::External ? "external"
                                                                   : "custom";
  return {kind, u.value};
}
// Any theme other than Dark is written "light". An unset theme becomes null through the optional
// overload.
json as_json(ostrel::Theme t) { return t == ostrel::Theme::Dark ? "dark" : "light"; }
json as_json(ostrel::TitleBarStyle s) {
  return s == ostrel::TitleBarStyle::Overlay       ? "overlay"
         : s == ostrel::TitleBarStyle::Transparent ? "transparent"
                                                   : "visible";
}
json as_json(ostrel::ScrollBarStyle s) {
  return s == ostrel::ScrollBarStyle::Default ? "default" : "fluentOverlay";
}
json as_json(ostrel::BackgroundThrottling b) {
  return b == ostrel::BackgroundThrottling::Disabled  ? "disabled"
         : b == ostrel::BackgroundThrottling::Suspend ? "suspend"
                                                      : "throttle";
}
// Either the flag itself or an object with the margin's width and height.
json as_json(const ostrel::PreventOverflow& p) {
  if (auto* flag = std::get_if<bool>(&p)) return *flag;
  const auto& m = std::get<ostrel::PreventOverflowMargin>(p);
  return {{"width", m.width}, {"height", m.height}};
}
json as_json(const ostrel::LogicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
json as_json(const ostrel::Color& c) { return {c.r, c.g, c.b, c.a}; }
json as_json(const std::array<std::uint8_t, 16>& a) { return json(a); }
// The template is declared before the WindowEffects overload, which calls it for its optional
// members. It is defined after that overload so that its own unqualified call can also find it.
template <class T>
json as_json(const std::optional<T>& v);
json as_json(const ostrel::WindowEffects& e) {
  return {{"effects", e.effects},
          {"state", as_json(e.state)},
          {"radius", as_json(e.radius)},
          {"color", as_json(e.color)}};
}
template <class T>
json as_json(const std::optional<T>& v) {
  // An empty optional gives null, which is why kDefaults uses nullptr for unset optional fields.
  return v ? as_json(*v) : json(nullptr);
}

// Matches only on the canonical key, not on aliases. A key no field has gives the text "no such
// field", which fails any comparison with a table value instead of throwing.
json field(const WindowDefinition& d, std::string_view key) {
  json out = "no such field";
  ostrel::window_definition_for_each_field(d, [&](const ostrel::WindowFieldKey& k, const auto& v) {
    if (k.key == key) out = as_json(v);
  });
  return out;
}

// Reads the order of the key list from a default definition. The visiting order is what both
// tables and the array form depend on.
std::vector<ostrel::WindowFieldKey> keys() {
  std::vector<ostrel::WindowFieldKey> out;
  WindowDefinition d;
  ostrel::window_definition_for_each_field(
      d, [&](const ostrel::WindowFieldKey& k, const auto&) { out.push_back(k); });
  return out;
}

// On failure the reader's message is recorded as a test failure and a default definition is
// returned, so the caller's later checks still run.
WindowDefinition read_ok(const json& value) {
  auto result = ostrel::window_definition_from_json(value);
  EXPECT_TRUE(result.ok()) << value.dump() << ": " << (result.ok() ? "" : result.error().message);
  return result.ok() ? result.value() : WindowDefinition{};
}

// "(accepted)" stands in for a successful read, so an input that should have failed shows up as a
// message mismatch.
std::string read_error(const json& value) {
  auto result = ostrel::window_definition_from_json(value);
  if (result.ok()) return "(accepted)";
  return result.error().message;
}

// The defaults of the reader, field by field, in key-list order.
const std::vector<std::pair<std::string, json>> kDefaults = {
    {"label", "main"},
    {"create", true},
    {"url", {"app", "index.html"}},
    {"userAgent", nullptr},
    {"dragDropEnabled", true},
    {"center", false},
    {"x", nullptr},
    {"y", nullptr},
    {"width", 800.0},
    {"height", 600.0},
    {"minWidth", nullptr},
    {"minHeight", nullptr},
    {"maxWidth", nullptr},
    {"maxHeight", nullptr},
    {"preventOverflow", nullptr},
    {"resizable", true},
    {"maximizable", true},
    {"minimizable", true},
    {"closable", true},
    {"title", "Ostrel App"},
    {"fullscreen", false},
    {"focus", true},
    {"focusable", true},
    {"transparent", false},
    {"maximized", false},
    {"visible", true},
    {"decorations", true},
    {"alwaysOnBottom", false},
    {"alwaysOnTop", false},
    {"visibleOnAllWorkspaces", false},
    {"contentProtected", false},
    {"skipTaskbar", false},
    {"windowClassname", nullptr},
    {"theme", nullptr},
    {"titleBarStyle", "visible"},
    {"trafficLightPosition", nullptr},
    {"hiddenTitle", false},
    {"acceptFirstMouse", false},
    {"tabbingIdentifier", nullptr},
    {"additionalBrowserArgs", nullptr},
    {"shadow", true},
    {"windowEffects", nullptr},
    {"incognito", false},
    {"parent", nullptr},
    {"proxyUrl", nullptr},
    {"zoomHotkeysEnabled", false},
    {"browserExtensionsEnabled", false},
    {"useHttpsScheme", false},
    {"devtools", nullptr},
    {"backgroundColor", nullptr},
    {"backgroundThrottling", nullptr},
    {"javascriptDisabled", false},
    {"allowLinkPreview", true},
    {"disableInputAccessoryView", false},
    {"dataDirectory", nullptr},
    {"dataStoreIdentifier", nullptr},
    {"scrollBarStyle", "default"},
    {"activityName", nullptr},
    {"createdByActivityName", nullptr},
    {"requestedBySceneIdentifier", nullptr},
    {"generalAutofillEnabled", true},
};

// For every field: a JSON value that is not its default, and what the field then holds.
struct Sample {
  // The field's canonical key, in key-list order.
  std::string key;
  // The value written under the key, under any alias or at the field's position in an array. It
  // differs from the default, so a read that ignored it would fail.
  json input;
  // as_json of the field after reading. It shows normalisation, for example "DARK" becomes "dark"
  // and "#10b981" becomes [16, 185, 129, 255] (0x10, 0xb9, 0x81 and a default alpha of 255).
  json expected;
};
const std::vector<Sample> kSamples = {
    {"label", "w-2", "w-2"},
    {"create", false, false},
    {"url", "https://example.org/app", {"external", "https://example.org/app"}},
    {"userAgent", "agent/1", "agent/1"},
    {"dragDropEnabled", false, false},
    {"center", true, true},
    {"x", 10, 10.0},
    {"y", -5, -5.0},
    {"width", 1200.5, 1200.5},
    {"height", 700u, 700.0},
    {"minWidth", 300, 300.0},
    {"minHeight", 200, 200.0},
    {"maxWidth", 1900, 1900.0},
    {"maxHeight", 1000, 1000.0},
    {"preventOverflow", {{"width", 10}, {"height", 20}}, {{"width", 10}, {"height", 20}}},
    {"resizable", false, false},
    {"maximizable", false, false},
    {"minimizable", false, false},
    {"closable", false, false},
    {"title", "Título", "Título"},
    {"fullscreen", true, true},
    {"focus", false, false},
    {"focusable", false, false},
    {"transparent", true, true},
    {"maximized", true, true},
    {"visible", false, false},
    {"decorations", false, false},
    {"alwaysOnBottom", true, true},
    {"alwaysOnTop", true, true},
    {"visibleOnAllWorkspaces", true, true},
    {"contentProtected", true, true},
    {"skipTaskbar", true, true},
    {"windowClassname", "cls", "cls"},
    {"theme", "DARK", "dark"},
    {"titleBarStyle", "Overlay", "overlay"},
    {"trafficLightPosition", {{"x", 1}, {"y", 2.5}}, {{"x", 1.0}, {"y", 2.5}}},
    {"hiddenTitle", true, true},
    {"acceptFirstMouse", true, true},
    {"tabbingIdentifier", "tab", "tab"},
    {"additionalBrowserArgs", "--flag", "--flag"},
    {"shadow", false, false},
    {"windowEffects",
     {{"effects", {"blur"}}, {"radius", 4}},
     {{"effects", {"blur"}}, {"state", nullptr}, {"radius", 4.0}, {"color", nullptr}}},
    {"incognito", true, true},
    {"parent", "main", "main"},
    {"proxyUrl", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
    {"zoomHotkeysEnabled", true, true},
    {"browserExtensionsEnabled", true, true},
    {"useHttpsScheme", true, true},
    {"devtools", true, true},
    {"backgroundColor", "#10b981", {16, 185, 129, 255}},
    {"backgroundThrottling", "suspend", "suspend"},
    {"javascriptDisabled", true, true},
    {"allowLinkPreview", false, false},
    {"disableInputAccessoryView", true, true},
    {"dataDirectory", "profile", "profile"},
    {"dataStoreIdentifier",
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255}},
    {"scrollBarStyle", "fluentOverlay", "fluentOverlay"},
    {"activityName", "a", "a"},
    {"createdByActivityName", "b", "b"},
    {"requestedBySceneIdentifier", "c", "c"},
    {"generalAutofillEnabled", false, false},
};

// Canonical keys and non-empty aliases together must be unique across all fields. Empty alias
// slots are skipped. The two tables must then match the key list position by position.
TEST(ContextWindowReader, KeyListHasSixtyOneUniqueNames) {
  const auto list = keys();
  ASSERT_EQ(list.size(), ostrel::kWindowFieldCount);
  std::set<std::string_view> names;
  for (const auto& k : list) {
    EXPECT_TRUE(names.insert(k.key).second) << k.key;
    for (auto alias : k.aliases) {
      if (!alias.empty()) {
        EXPECT_TRUE(names.insert(alias).second) << alias;
      }
    }
  }
  ASSERT_EQ(kDefaults.size(), list.size());
  ASSERT_EQ(kSamples.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(kDefaults[i].first, list[i].key) << "position " << i + 1;
    EXPECT_EQ(kSamples[i].key, list[i].key) << "position " << i + 1;
  }
}

// GCC 12.2 at -O3 reports -Wmaybe-uninitialized for members of a temporary WindowDefinition
// that are all initialized: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// An empty object and an empty array must both give a default definition, checked whole and field
// by field against kDefaults.
TEST(ContextWindowReader, EmptyObjectAndEmptyArrayGiveTheDefaults) {
  for (const json& empty : {json::object(), json::array()}) {
    const WindowDefinition d = read_ok(empty);
    EXPECT_EQ(d, WindowDefinition{});
    for (const auto& [key, expected] : kDefaults) {
      EXPECT_EQ(field(d, key), expected) << key << " from " << empty.dump();
    }
  }
}
#pragma GCC diagnostic pop

// Each name of each field, key or alias, is written alone in an object. It must set only that
// field to the sample's expected value and leave every other field at its default.
TEST(ContextWindowReader, EveryKeyAndEveryOtherNameSetsItsField) {
  for (const auto& k : keys()) {
    // The first test guarantees that every key has a sample, so the search always finds one.
    const Sample& sample = *std::find_if(kSamples.begin(), kSamples.end(),
                                         [&](const Sample& s) { return s.key == k.key; });
    std::vector<std::string_view> names = {k.key};
    for (auto alias : k.aliases) {
      if (!alias.empty()) names.push_back(alias);
    }
    for (auto name : names) {
      const WindowDefinition d = read_ok(json{{std::string(name), sample.input}});
      EXPECT_EQ(field(d, k.key), sample.expected) << "via " << name;
      // Every other field keeps its default.
      for (const auto& [other, expected] : kDefaults) {
        if (other != k.key) {
          EXPECT_EQ(field(d, other), expected) << other << " via " << name;
        }
      }
    }
  }
}

// All 61 sample inputs in key order make up one array, and position i must set field i.
TEST(ContextWindowReader, ArrayGivesTheFieldsByPosition) {
  json all = json::array();
  for (const Sample& s : kSamples) all.push_back(s.input);
  const WindowDefinition d = read_ok(all);
  for (const Sample& s : kSamples) EXPECT_EQ(field(d, s.key), s.expected) << s.key;

  // A shorter array leaves the remaining fields at their defaults.
  const WindowDefinition partial = read_ok(json{"second", false, "ostrel://localhost/x"});
  EXPECT_EQ(partial.label, "second");
  EXPECT_FALSE(partial.create);
  EXPECT_EQ(field(partial, "url"), json({"custom", "ostrel://localhost/x"}));
  EXPECT_EQ(partial.title, "Ostrel App");
  EXPECT_EQ(partial.width, 800);
}

TEST(ContextWindowReader, ErrorsNameTheMember) {
  // Type and value errors name the member as written, such as `min-height`. Duplicate errors name
  // the canonical key and both spellings in the object's iteration order, which for nlohmann::json
  // is sorted by key, not the order written here. Array errors add a 1-based position, and more
  // than 61 elements is refused.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"colour", 1}}, "unknown window field `colour`"},
      {{{"minWidth", 1}, {"min-width", 2}},
       "window field `minWidth` is given twice, as `min-width` and as `minWidth`"},
      {{{"disable_input_accessory_view", true}, {"disable-input-accessory-view", false}},
       "window field `disableInputAccessoryView` is given twice, as "
       "`disable-input-accessory-view` and as `disable_input_accessory_view`"},
      {{{"width", "800"}},
       "invalid type for window field `width`: expected a number, found a text"},
      {{{"min-height", true}},
       "invalid type for window field `min-height`: expected a number, found a flag"},
      {{{"resizable", nullptr}},
       "invalid type for window field `resizable`: expected a flag, found null"},
      {{{"title", 7}}, "invalid type for window field `title`: expected a text, found a number"},
      {{{"url", 5}}, "invalid type for window field `url`: expected a text, found a number"},
      {{{"url", nullptr}}, "invalid type for window field `url`: expected a text, found null"},
      {{{"theme", 1}}, "invalid type for window field `theme`: expected a text, found a number"},
      {{{"titleBarStyle", false}},
       "invalid type for window field `titleBarStyle`: expected a text, found a flag"},
      {{{"scrollBarStyle", "thin"}},
       "invalid value for window field `scrollBarStyle`: expected \"default\" or "
       "\"fluentOverlay\", found \"thin\""},
      {{{"backgroundThrottling", "off"}},
       "invalid value for window field `backgroundThrottling`: expected \"disabled\", "
       "\"suspend\" or \"throttle\", found \"off\""},
      {{{"proxy-url", "not a url"}},
       "invalid value for window field `proxy-url`: expected an absolute URL, found \"not a url\""},
      {{{"backgroundColor", "#12345"}},
       "invalid value for window field `backgroundColor`: expected a colour like \"#rrggbb\", "
       "found \"#12345\""},
      {{{"backgroundColor", {1, 2, 300}}},
       "invalid value for window field `backgroundColor`: expected a byte, found 300"},
      {{{"preventOverflow", {{"width", -1}, {"height", 0}}}},
       "invalid value for window field `preventOverflow`: expected an unsigned 32-bit number, "
       "found -1"},
      {{{"preventOverflow", {{"width", 1}}}},
       "invalid value for window field `preventOverflow`: missing member `height`"},
      {{{"dataStoreIdentifier", {1, 2}}},
       "invalid value for window field `dataStoreIdentifier`: expected 16 bytes, found 2"},
      {{{"windowEffects", {{"blur", 1}}}},
       "invalid value for window field `windowEffects`: unknown member `blur`"},
      {json{"main", "yes"},
       "invalid type for window field `create` (position 2): expected a flag, found a text"},
      {json(std::vector<int>(62, 0)),
       "a window definition array has at most 61 elements, this one has 62"},
      {json(5), "a window definition must be a JSON object or array, found a number"},
  };
  for (const auto& [input, message] : cases) EXPECT_EQ(read_error(input), message) << input.dump();

  // What only the text shows: a parsed object keeps one of two members of the same name.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {R"({"title": "a", "title": "b"})", "member \"title\" named twice"},
      {R"({"width": 1, "windowEffects": {"radius": 1, "radius": 2}})",
       "member \"radius\" named twice"},
      {std::string(300, '[') + std::string(300, ']'), "nested deeper than 256 levels"},
  };
  // The text reader refuses duplicate member names, at any depth, and nesting deeper than 256
  // levels. These are cases that a parsed nlohmann::json object could no longer show.
  for (const auto& [text, message] : texts) {
    auto result = ostrel::window_definition_from_text(text);
    EXPECT_EQ(result.ok() ? "(accepted)" : result.error().message, message) << text;
  }
}

// Messages cut long values to 64 characters plus "…". A backticked name shows 64 characters of the
// name. A quoted value counts its opening quote, so it shows the quote plus 63 characters, and "#"
// plus 62 for the colour. The closing quote is dropped.
TEST(ContextWindowReader, ErrorsShowOnlyTheStartOfALongValue) {
  const std::string big(1 << 20, 'z');
  const std::string start = std::string(63, 'z') + "…";
  const std::vector<std::pair<json, std::string>> cases = {
      {{{big, 1}}, "unknown window field `" + std::string(64, 'z') + "…`"},
      {{{"scrollBarStyle", big}},
       "invalid value for window field `scrollBarStyle`: expected \"default\" or "
       "\"fluentOverlay\", found \"" + start},
      {{{"backgroundColor", "#" + big}},
       "invalid value for window field `backgroundColor`: expected a colour like \"#rrggbb\", "
       "found \"#" + std::string(62, 'z') + "…"},
      {{{"proxyUrl", big}},
       "invalid value for window field `proxyUrl`: expected an absolute URL, found \"" + start},
      {{{"windowEffects", {{big, 1}}}},
       "invalid value for window field `windowEffects`: unknown member `" + std::string(64, 'z') + "…`"},
  };
  for (const auto& [input, message] : cases) EXPECT_EQ(read_error(input), message);
}

// The text form must give the same definition and the same error messages as the object that the
// text parses to.
TEST(ContextWindowReader, TextGivesWhatItsObjectGives) {
  const std::string text = R"({"title": "a", "min-width": 900, "theme": "DARK"})";
  auto from_text = ostrel::window_definition_from_text(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().message;
  EXPECT_EQ(*from_text, read_ok(json::parse(text)));
  EXPECT_EQ(from_text->title, "a");
  EXPECT_EQ(ostrel::window_definition_from_text(R"({"title": 7})").error().message,
            read_error({{"title", 7}}));
}

// Only "dark" in any letter case gives Dark. Any other text, including "" and "darker", gives
// light, while null stays unset.
TEST(ContextWindowReader, ThemeDarkInAnyLetterCaseElseLight) {
  const std::vector<std::pair<json, json>> cases = {
      {nullptr, nullptr}, {"dark", "dark"},    {"Dark", "dark"}, {"DARK", "dark"},
      {"light", "light"}, {"darker", "light"}, {"", "light"},    {"dárk", "light"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(field(read_ok({{"theme", input}}), "theme"), expected) << input.dump();
  }
}

// Written through the alias "title-bar-style". Matching ignores case but not spaces, so "overlay "
// falls back to visible.
TEST(ContextWindowReader, TitleBarStyleInAnyLetterCaseElseVisible) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"transparent", "transparent"},
      {"TRANSPARENT", "transparent"},
      {"overlay", "overlay"},
      {"OverLay", "overlay"},
      {"visible", "visible"},
      {"opaque", "visible"},
      {"", "visible"},
      {"overlay ", "visible"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(field(read_ok({{"title-bar-style", input}}), "titleBarStyle"), expected) << input;
  }
}

// An http or https scheme in any case gives external, and another scheme such as ostrel: or
// mailto: gives custom. Text without a scheme, including an absolute path or the empty string, is
// app-relative.
TEST(ContextWindowReader, UrlKinds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://atendimento.example/quenda", "external"},
      {"http://localhost:3001/", "external"},
      {"HTTPS://example.org", "external"},
      {"ostrel://localhost/", "custom"},
      {"mailto:someone@example.org", "custom"},
      {"index.html", "app"},
      {"pages/settings.html", "app"},
      {"/index.html", "app"},
      {"", "app"},
  };
  for (const auto& [input, kind] : cases) {
    EXPECT_EQ(field(read_ok({{"url", input}}), "url"), json({kind, input})) << input;
  }
}

// An unsigned, a negative, a float and an exponent form all become doubles. 2^53 =
// 9007199254740992 still converts exactly. Each value is checked on a plain field, an optional
// field and an alias-written optional field.
TEST(ContextWindowReader, NumbersOfEveryJsonKindBecomeDoubles) {
  const std::vector<std::pair<json, double>> cases = {
      {json(1200u), 1200.0},
      {json(-3), -3.0},
      {json(640.25), 640.25},
      {json::parse("1e3"), 1000.0},
      {json(std::uint64_t{1} << 53), 9007199254740992.0},
  };
  for (const auto& [input, expected] : cases) {
    const WindowDefinition d = read_ok({{"width", input}, {"x", input}, {"max-height", input}});
    EXPECT_EQ(d.width, expected) << input.dump();
    EXPECT_EQ(d.x, expected) << input.dump();
    EXPECT_EQ(d.max_height, expected) << input.dump();
  }
}

// "#abc" doubles each digit to 0xaa, 0xbb and 0xcc. An eight-digit colour carries its alpha, 0x80
// = 128. Arrays of three and objects without "alpha" give an alpha of 255.
TEST(ContextWindowReader, NestedValues) {
  const std::vector<std::pair<json, json>> cases = {
      {{{"preventOverflow", true}}, true},
      {{{"preventOverflow", nullptr}}, nullptr},
      {{{"backgroundColor", "#abc"}}, {0xaa, 0xbb, 0xcc, 255}},
      {{{"backgroundColor", "#10B98180"}}, {16, 185, 129, 128}},
      {{{"backgroundColor", {1, 2, 3}}}, {1, 2, 3, 255}},
      {{{"backgroundColor", {{"red", 1}, {"green", 2}, {"blue", 3}, {"alpha", 4}}}}, {1, 2, 3, 4}},
  };
  for (const auto& [input, expected] : cases) {
    // Each input has a single member, whose name is the field to read back.
    const std::string key = input.begin().key();
    EXPECT_EQ(field(read_ok(input), key), expected) << input.dump();
  }
}

// Only ASCII letters and digits plus `-`, `/`, `:` and `_` pass. Spaces, dots, tabs, a trailing
// newline and non-ASCII letters all fail with the same message.
TEST(ContextWindowLabel, OnlyLettersDigitsAndFourMarks) {
  for (std::string_view ok : {"main", "a-b/c:d_e", "ABC123", "x"}) {
    EXPECT_TRUE(ostrel::window_label_validate(ok).ok()) << ok;
  }
  for (std::string_view bad : {"a b", "janela-ç", "a.b", "a*b", "main\n", "tab\t"}) {
    auto r = ostrel::window_label_validate(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message,
              "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
}

}  // namespace
