/*
 * Holds everything one window is created from: WindowDefinition is a flat struct of 61 members,
 * each starting at its default, with small value types (WindowUrl, PreventOverflowMargin,
 * LogicalPosition, Color, WindowEffects) for the compound ones. window_definition_for_each_field
 * names every member with its JSON key, its other accepted names and its member name. Its call
 * order fixes the positional JSON form: array element i goes to the i-th call. Every struct here
 * has a defaulted ==, so two definitions compare field by field.
 */
#pragma once
// The description of one window with its page view, and its JSON reader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ostrel/result.hpp"

namespace ostrel {

// Where a window's page view starts.
struct WindowUrl {
  enum class Kind { App, External, CustomProtocol };
  Kind kind = Kind::App;
  std::string value = "index.html";  // an app path, or an absolute URL as written

  // Compares the kind as well as the text, so the same value as App and as External are different
  // URLs.
  bool operator==(const WindowUrl&) const = default;
};

// Theme is held in an optional member, so having no theme is a third state besides Light and Dark.
enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
// Also held in an optional member, so an absent value differs from Disabled.
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

// The other form of PreventOverflow, besides a plain bool; both sides start at 0.
struct PreventOverflowMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PreventOverflowMargin&) const = default;
};
using PreventOverflow = std::variant<bool, PreventOverflowMargin>;

// Used for traffic_light_position; its defaulted == compares the doubles exactly, so a NaN
// coordinate never equals itself.
struct LogicalPosition {
  double x = 0;
  double y = 0;

  bool operator==(const LogicalPosition&) const = default;
};

struct Color {
  // A default Color is {0, 0, 0, 255}: only the fourth component starts non-zero.
  std::uint8_t r = 0, g = 0, b = 0, a = 255;

  bool operator==(const Color&) const = default;
};

struct WindowEffects {
  // Starts as an empty JSON array rather than null, so a default WindowEffects equals only one
  // whose effects is also an empty array.
  nlohmann::json effects = nlohmann::json::array();
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;

  bool operator==(const WindowEffects&) const = default;
};

// Fields in the order of the reader's key list.
struct WindowDefinition {
  // The default label uses only characters that window_label_validate accepts.
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  // x and y stay unset unless given, while width and height always hold a value, 800 by 600 by
  // default.
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  // Has three levels: unset, a bool, or a margin.
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Ostrel App";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  // An optional bool, so unset is distinct from false.
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  // Exactly 16 bytes when present.
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  // The last member, matching the last call of window_definition_for_each_field; a new member
  // needs a call there in the same position.
  bool general_autofill_enabled = true;

  // Compares all 61 members in declaration order, using each member type's own ==.
  bool operator==(const WindowDefinition&) const = default;
};

// One field of the reader's key list: its key, the other names the reader accepts for it
// (empty when fewer), and the name of the member that holds it.
struct WindowFieldKey {
  std::string_view key;
  // Unused slots are empty views; only disableInputAccessoryView fills both.
  std::array<std::string_view, 2> aliases;
  std::string_view member;
};

// Equals the number of calls in window_definition_for_each_field and the number of members of
// WindowDefinition; keep all three in step.
inline constexpr std::size_t kWindowFieldCount = 61;

// Calls f(key, member) for every field of `d`, in the order of the reader's key list (which
// is also the order of the positional form).
template <class Def, class F>
void window_definition_for_each_field(Def& d, F&& f) {
  // Position 0 in the positional form, and each later call is the next array index. Def may be
  // const, in which case f sees const references.
  f(WindowFieldKey{"label", {}, "label"}, d.label);
  f(WindowFieldKey{"create", {}, "create"}, d.create);
  f(WindowFieldKey{"url", {}, "url"}, d.url);
  // The first field with another name, its kebab-case spelling. Most camelCase keys of more than
  // one word have one, and single-word keys have none.
  f(WindowFieldKey{"userAgent", {"user-agent"}, "user_agent"}, d.user_agent);
  f(WindowFieldKey{"dragDropEnabled", {"drag-drop-enabled"}, "drag_drop_enabled"},
    d.drag_drop_enabled);
  f(WindowFieldKey{"center", {}, "center"}, d.center);
  f(WindowFieldKey{"x", {}, "x"}, d.x);
  f(WindowFieldKey{"y", {}, "y"}, d.y);
  // Array element 8 in the positional form, after label, create, url, userAgent, dragDropEnabled,
  // center, x and y.
  f(WindowFieldKey{"width", {}, "width"}, d.width);
  f(WindowFieldKey{"height", {}, "height"}, d.height);
  f(WindowFieldKey{"minWidth", {"min-width"}, "min_width"}, d.min_width);
  f(WindowFieldKey{"minHeight", {"min-height"}, "min_height"}, d.min_height);
  f(WindowFieldKey{"maxWidth", {"max-width"}, "max_width"}, d.max_width);
  f(WindowFieldKey{"maxHeight", {"max-height"}, "max_height"}, d.max_height);
  // f receives the std::optional around the PreventOverflow variant, not the variant itself.
  f(WindowFieldKey{"preventOverflow", {"prevent-overflow"}, "prevent_overflow"},
    d.prevent_overflow);
  f(WindowFieldKey{"resizable", {}, "resizable"}, d.resizable);
  f(WindowFieldKey{"maximizable", {}, "maximizable"}, d.maximizable);
  f(WindowFieldKey{"minimizable", {}, "minimizable"}, d.minimizable);
  f(WindowFieldKey{"closable", {}, "closable"}, d.closable);
  f(WindowFieldKey{"title", {}, "title"}, d.title);
  f(WindowFieldKey{"fullscreen", {}, "fullscreen"}, d.fullscreen);
  f(WindowFieldKey{"focus", {}, "focus"}, d.focus);
  f(WindowFieldKey{"focusable", {}, "focusable"}, d.focusable);
  f(WindowFieldKey{"transparent", {}, "transparent"}, d.transparent);
  f(WindowFieldKey{"maximized", {}, "maximized"}, d.maximized);
  f(WindowFieldKey{"visible", {}, "visible"}, d.visible);
  f(WindowFieldKey{"decorations", {}, "decorations"}, d.decorations);
  // Each kebab-case alias is the key's words in lower case joined by "-".
  f(WindowFieldKey{"alwaysOnBottom", {"always-on-bottom"}, "always_on_bottom"}, d.always_on_bottom);
  f(WindowFieldKey{"alwaysOnTop", {"always-on-top"}, "always_on_top"}, d.always_on_top);
  f(
      WindowFieldKey{
          "visibleOnAllWorkspaces", {"visible-on-all-workspaces"}, "visible_on_all_workspaces"},
      d.visible_on_all_workspaces);
  f(WindowFieldKey{"contentProtected", {"content-protected"}, "content_protected"},
    d.content_protected);
  f(WindowFieldKey{"skipTaskbar", {"skip-taskbar"}, "skip_taskbar"}, d.skip_taskbar);
  // The one multi-word key with no other name, so "window-classname" is not among the accepted
  // names.
  f(WindowFieldKey{"windowClassname", {}, "window_classname"}, d.window_classname);
  f(WindowFieldKey{"theme", {}, "theme"}, d.theme);
  // Unlike theme, this member is not optional and starts at Visible.
  f(WindowFieldKey{"titleBarStyle", {"title-bar-style"}, "title_bar_style"}, d.title_bar_style);
  f(WindowFieldKey{"trafficLightPosition", {"traffic-light-position"}, "traffic_light_position"},
    d.traffic_light_position);
  f(WindowFieldKey{"hiddenTitle", {"hidden-title"}, "hidden_title"}, d.hidden_title);
  f(WindowFieldKey{"acceptFirstMouse", {"accept-first-mouse"}, "accept_first_mouse"},
    d.accept_first_mouse);
  f(WindowFieldKey{"tabbingIdentifier", {"tabbing-identifier"}, "tabbing_identifier"},
    d.tabbing_identifier);
  f(WindowFieldKey{"additionalBrowserArgs", {"additional-browser-args"}, "additional_browser_args"},
    d.additional_browser_args);
  f(WindowFieldKey{"shadow", {}, "shadow"}, d.shadow);
  // f receives the optional WindowEffects, whose effects member is arbitrary JSON.
  f(WindowFieldKey{"windowEffects", {"window-effects"}, "window_effects"}, d.window_effects);
  f(WindowFieldKey{"incognito", {}, "incognito"}, d.incognito);
  f(WindowFieldKey{"parent", {}, "parent"}, d.parent);
  f(WindowFieldKey{"proxyUrl", {"proxy-url"}, "proxy_url"}, d.proxy_url);
  f(WindowFieldKey{"zoomHotkeysEnabled", {"zoom-hotkeys-enabled"}, "zoom_hotkeys_enabled"},
    d.zoom_hotkeys_enabled);
  f(
      WindowFieldKey{
          "browserExtensionsEnabled", {"browser-extensions-enabled"}, "browser_extensions_enabled"},
      d.browser_extensions_enabled);
  f(WindowFieldKey{"useHttpsScheme", {"use-https-scheme"}, "use_https_scheme"}, d.use_https_scheme);
  f(WindowFieldKey{"devtools", {}, "devtools"}, d.devtools);
  f(WindowFieldKey{"backgroundColor", {"background-color"}, "background_color"},
    d.background_color);
  f(WindowFieldKey{"backgroundThrottling", {"background-throttling"}, "background_throttling"},
    d.background_throttling);
  f(WindowFieldKey{"javascriptDisabled", {"javascript-disabled"}, "javascript_disabled"},
    d.javascript_disabled);
  f(WindowFieldKey{"allowLinkPreview", {"allow-link-preview"}, "allow_link_preview"},
    d.allow_link_preview);
  // The only field with two other names, the second being the snake_case member name itself.
  f(WindowFieldKey{"disableInputAccessoryView",
                   {"disable-input-accessory-view", "disable_input_accessory_view"},
                   "disable_input_accessory_view"},
    d.disable_input_accessory_view);
  f(WindowFieldKey{"dataDirectory", {"data-directory"}, "data_directory"}, d.data_directory);
  f(WindowFieldKey{"dataStoreIdentifier", {"data-store-identifier"}, "data_store_identifier"},
    d.data_store_identifier);
  f(WindowFieldKey{"scrollBarStyle", {"scroll-bar-style"}, "scroll_bar_style"}, d.scroll_bar_style);
  f(WindowFieldKey{"activityName", {"activity-name"}, "activity_name"}, d.activity_name);
  f(
      WindowFieldKey{
          "createdByActivityName", {"created-by-activity-name"}, "created_by_activity_name"},
      d.created_by_activity_name);
  f(WindowFieldKey{"requestedBySceneIdentifier",
                   {"requested-by-scene-identifier"},
                   "requested_by_scene_identifier"},
    d.requested_by_scene_identifier);
  // The 61st and last call, array element 60.
  f(
      WindowFieldKey{
          "generalAutofillEnabled", {"general-autofill-enabled"}, "general_autofill_enabled"},
      d.general_autofill_enabled);
}

// Reads a definition from a JSON object (keys or their other names) or a JSON array (fields
// by position). An unknown or repeated member, or a value of the wrong type, is an error
// whose message names it.
Result<WindowDefinition> window_definition_from_json(const nlohmann::json& value);

// Reads a definition from its JSON text. The text is read strictly, so a member named twice
// (which a parsed object no longer shows) is an error too, and so is nesting deeper than
// the JSON reader's limit.
Result<WindowDefinition> window_definition_from_text(std::string_view text);

// Labels may hold only letters, digits and "-", "/", ":", "_".
Result<void> window_label_validate(std::string_view label);

}  // namespace ostrel
