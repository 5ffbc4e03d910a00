#pragma once
// The description of one window with its page view, and its JSON reader.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ostrel/result.hpp"

namespace ostrel {

// Where a window's page view starts.
struct WindowUrl {
  enum class Kind { App, External, CustomProtocol };
  Kind kind = Kind::App;
  std::string value = "index.html";  // an app path, or an absolute URL as written

  bool operator==(const WindowUrl&) const = default;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct PreventOverflowMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const PreventOverflowMargin&) const = default;
};
using PreventOverflow = std::variant<bool, PreventOverflowMargin>;

struct LogicalPosition {
  double x = 0;
  double y = 0;

  bool operator==(const LogicalPosition&) const = default;
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;

  bool operator==(const Color&) const = default;
};

struct WindowEffects {
  nlohmann::json effects = nlohmann::json::array();
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;

  bool operator==(const WindowEffects&) const = default;
};

// Fields in the order of the reader's key list.
struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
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
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  bool operator==(const WindowDefinition&) const = default;
};

// Reads a definition from a JSON object (keys or their other names) or a JSON array (fields
// by position). An unknown or repeated member, or a value of the wrong type, is an error
// whose message names it.
Result<WindowDefinition> window_definition_from_json(const nlohmann::json& value);

// Labels may hold only letters, digits and "-", "/", ":", "_".
Result<void> window_label_validate(std::string_view label);

}  // namespace ostrel
