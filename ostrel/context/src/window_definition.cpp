/*
 * Converts a window definition, given as a JSON object keyed by field name or as a positional
 * array, into a WindowDefinition. window_definition_from_json first maps each supplied value to a
 * field index through KeyTable. It then walks the fields with window_definition_for_each_field and
 * sends each given value to the read overload for that member's type. KeyTable is built once with
 * the same visitor, so the visiting order sets both the array positions and the indexes the two
 * passes share. Fields not given keep WindowDefinition's defaults, and conversion stops at the
 * first error.
 */
#include "ostrel/window_definition.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "ostrel/json_echo.hpp"
#include "ostrel/json_read.hpp"
#include "ostrel/strings.hpp"
#include "ostrel/url.hpp"

namespace ostrel {
namespace {

using json = nlohmann::json;

// Gives a JSON value's kind in the wording the error messages use. Binary and discarded values
// fall to the default.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a flag";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    case json::value_t::string:
      return "a text";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

// The message names the field, what was expected and the kind of value found, e.g. "expected a
// flag, found a number".
Error type_error(std::string_view name, std::string_view expected, const json& v) {
  return make_error("invalid type for window field " + std::string(name) + ": expected " +
                    std::string(expected) + ", found " + describe(v));
}

Error value_error(std::string_view name, std::string_view what) {
  return make_error("invalid value for window field " + std::string(name) + ": " +
                    std::string(what));
}

// An unsigned integer no larger than `max`, written as a JSON integer (or a float with no
// fraction, as some writers produce).
Result<std::uint64_t> read_unsigned(std::string_view name, const json& v, std::uint64_t max,
                                    std::string_view expected) {
  // A JSON integer may be stored signed or unsigned, so both are checked. A negative signed value
  // is a range error, not a type error.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // A float passes only when it is whole and in [0, max]: 3.0 gives 3, but 3.5 and -1.0 fail.
    if (d >= 0 && d <= static_cast<double>(max) && std::floor(d) == d) {
      return static_cast<std::uint64_t>(d);
    }
  } else {
    return type_error(name, expected, v);
  }
  // Reached for any number out of range, so the message echoes the value instead of naming its
  // kind.
  return value_error(name, "expected " + std::string(expected) + ", found " + json_echo(v));
}

// Members of a nested record: each name at most once, and only the names given.
Result<void> check_members(std::string_view name, const json& v,
                           std::initializer_list<std::string_view> allowed) {
  // Only unknown names are rejected. Each caller checks whether its required members are present.
  for (const auto& [key, value] : v.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return value_error(name, "unknown member `" + echo_prefix(key) + "`");
    }
  }
  return {};
}

Result<void> read(std::string_view name, const json& v, bool& out) {
  if (!v.is_boolean()) return type_error(name, "a flag", v);
  out = v.get<bool>();
  return {};
}

Result<void> read(std::string_view name, const json& v, double& out) {
  if (!v.is_number()) return type_error(name, "a number", v);
  out = v.get<double>();
  return {};
}

Result<void> read(std::string_view name, const json& v, std::string& out) {
  if (!v.is_string()) return type_error(name, "a text", v);
  out = v.get<std::string>();
  return {};
}

Result<void> read(std::string_view name, const json& v, WindowUrl& out) {
  if (!v.is_string()) return type_error(name, "a text", v);
  std::string text = v.get<std::string>();
  // Text that parses as a URL becomes External for http or https and CustomProtocol for any other
  // scheme. Text that does not parse, such as a relative path, becomes App. Beyond the type check,
  // this never fails.
  if (auto url = url_parse(text)) {
    const bool web = url->scheme == "http" || url->scheme == "https";
    out.kind = web ? WindowUrl::Kind::External : WindowUrl::Kind::CustomProtocol;
  } else {
    out.kind = WindowUrl::Kind::App;
  }
  out.value = std::move(text);
  return {};
}

Result<void> read(std::string_view name, const json& v, Theme& out) {
  if (!v.is_string()) return type_error(name, "a text", v);
  // Only "dark", in any letter case, selects Dark; any other text gives Light.
  out = ascii_equal_ignoring_case(v.get_ref<const std::string&>(), "dark") ? Theme::Dark : Theme::Light;
  return {};
}

Result<void> read(std::string_view name, const json& v, TitleBarStyle& out) {
  if (!v.is_string()) return type_error(name, "a text", v);
  const auto& text = v.get_ref<const std::string&>();
  // Unknown text falls back to Visible without an error. The scroll-bar and throttling readers
  // below instead match exact case and reject unknown text.
  if (ascii_equal_ignoring_case(text, "transparent")) {
    out = TitleBarStyle::Transparent;
  } else if (ascii_equal_ignoring_case(text, "overlay")) {
    out = TitleBarStyle::Overlay;
  } else {
    out = TitleBarStyle::Visible;
  }
  return {};
}

Result<void> read(std::string_view name, const json& v, ScrollBarStyle& out) {
  if (!v.is_string()) return type_error(name, "a text", v);
  const auto& text = v.get_ref<const std::string&>();
  if (text == "default") {
    out = ScrollBarStyle::Default;
  } else if (text == "fluentOverlay") {
    out = ScrollBarStyle::FluentOverlay;
  } else {
    return value_error(name, "expected \"default\" or \"fluentOverlay\", found " + json_echo(v));
  }
  return {};
}

Result<void> read(std::string_view name, const json& v, BackgroundThrottling& out) {
  if (!v.is_string()) return type_error(name, "a text", v);
  const auto& text = v.get_ref<const std::string&>();
  if (text == "disabled") {
    out = BackgroundThrottling::Disabled;
  } else if (text == "suspend") {
    out = BackgroundThrottling::Suspend;
  } else if (text == "throttle") {
    out = BackgroundThrottling::Throttle;
  } else {
    return value_error(name,
                       "expected \"disabled\", \"suspend\" or \"throttle\", found " + json_echo(v));
  }
  return {};
}

// A flag, or a margin {"width": w, "height": h} of unsigned 32-bit numbers.
Result<void> read(std::string_view name, const json& v, PreventOverflow& out) {
  // A flag is stored as it is; otherwise an object is read as a margin.
  if (v.is_boolean()) {
    out = v.get<bool>();
    return {};
  }
  if (!v.is_object()) return type_error(name, "a flag or a margin object", v);
  if (auto r = check_members(name, v, {"width", "height"}); !r) return r;
  PreventOverflowMargin margin;
  // Both members are required and each must fit in 32 bits, so {"width": 4294967296, "height": 1}
  // fails.
  for (auto [member, slot] : {std::pair{"width", &margin.width}, {"height", &margin.height}}) {
    if (!v.contains(member))
      return value_error(name, std::string("missing member `") + member + "`");
    auto n = read_unsigned(name, v.at(member), std::numeric_limits<std::uint32_t>::max(),
                           "an unsigned 32-bit number");
    if (!n) return n.error();
    *slot = static_cast<std::uint32_t>(*n);
  }
  // out is assigned only after both members have been read.
  out = margin;
  return {};
}

// {"x": number, "y": number}
Result<void> read(std::string_view name, const json& v, LogicalPosition& out) {
  if (!v.is_object()) return type_error(name, "a position object", v);
  if (auto r = check_members(name, v, {"x", "y"}); !r) return r;
  // Both x and y are required. Any JSON number is accepted, including fractions and negatives.
  for (auto [member, slot] : {std::pair{"x", &out.x}, {"y", &out.y}}) {
    if (!v.contains(member))
      return value_error(name, std::string("missing member `") + member + "`");
    if (!v.at(member).is_number()) return type_error(name, "a number", v.at(member));
    *slot = v.at(member).get<double>();
  }
  return {};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa"; [r, g, b] or [r, g, b, a];
// {"red", "green", "blue", "alpha"} with alpha optional. Alpha defaults to 255.
Result<void> read(std::string_view name, const json& v, Color& out) {
  // Components the input does not give keep the values of a default-constructed Color.
  Color c;
  std::uint8_t* slots[4] = {&c.r, &c.g, &c.b, &c.a};
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    // The '#' is removed before the digits are counted. Text without it is still rejected by the
    // check below.
    const std::string_view hex = std::string_view(text).substr(text.starts_with('#') ? 1 : 0);
    const bool short_form = hex.size() == 3 || hex.size() == 4;
    const bool long_form = hex.size() == 6 || hex.size() == 8;
    if (!text.starts_with('#') || !(short_form || long_form)) {
      return value_error(name, "expected a colour like \"#rrggbb\", found " + json_echo(v));
    }
    // A short form uses one digit per component and multiplies it by 17. So "#f80" gives 255, 136
    // and 0 with alpha left as is, and "#ff880080" gives alpha 128.
    const std::size_t width = short_form ? 1 : 2;
    for (std::size_t i = 0; i * width < hex.size(); ++i) {
      int value = 0;
      for (std::size_t j = 0; j < width; ++j) {
        const int d = hex_digit(hex[i * width + j]);
        if (d < 0)
          return value_error(name, "expected a colour like \"#rrggbb\", found " + json_echo(v));
        value = value * 16 + d;
      }
      *slots[i] = static_cast<std::uint8_t>(short_form ? value * 17 : value);
    }
  } else if (v.is_array()) {
    // With three components, alpha keeps its default.
    if (v.size() != 3 && v.size() != 4) {
      return value_error(name,
                         "expected 3 or 4 colour components, found " + std::to_string(v.size()));
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto n = read_unsigned(name, v[i], 255, "a byte");
      if (!n) return n.error();
      *slots[i] = static_cast<std::uint8_t>(*n);
    }
  } else if (v.is_object()) {
    if (auto r = check_members(name, v, {"red", "green", "blue", "alpha"}); !r) return r;
    const char* members[4] = {"red", "green", "blue", "alpha"};
    for (std::size_t i = 0; i < 4; ++i) {
      // Only alpha may be missing. It is the last member, so the loop can stop there.
      if (!v.contains(members[i])) {
        if (i == 3) break;
        return value_error(name, std::string("missing member `") + members[i] + "`");
      }
      auto n = read_unsigned(name, v.at(members[i]), 255, "a byte");
      if (!n) return n.error();
      *slots[i] = static_cast<std::uint8_t>(*n);
    }
  } else {
    return type_error(name, "a colour", v);
  }
  out = c;
  return {};
}

// Declared here so the WindowEffects reader below can reach the optional overload before it is
// defined.
template <class T>
Result<void> read(std::string_view name, const json& v, std::optional<T>& out);

// {"effects": [texts], "state": text, "radius": number, "color": colour}, each optional.
Result<void> read(std::string_view name, const json& v, WindowEffects& out) {
  if (!v.is_object()) return type_error(name, "a window-effects object", v);
  if (auto r = check_members(name, v, {"effects", "state", "radius", "color"}); !r) return r;
  WindowEffects effects;
  if (v.contains("effects")) {
    const json& list = v.at("effects");
    if (!list.is_array()) return type_error(name, "an array of effect names", list);
    // Every element is checked as text before the whole array is copied into effects.effects.
    for (const json& item : list) {
      if (!item.is_string()) return type_error(name, "an effect name", item);
    }
    effects.effects = list;
  }
  if (v.contains("state")) {
    if (auto r = read(name, v.at("state"), effects.state); !r) return r;
  }
  if (v.contains("radius")) {
    if (auto r = read(name, v.at("radius"), effects.radius); !r) return r;
  }
  if (v.contains("color")) {
    if (auto r = read(name, v.at("color"), effects.color); !r) return r;
  }
  // The effects are built in a local value and moved into out only when every member has been
  // read.
  out = std::move(effects);
  return {};
}

Result<void> read(std::string_view name, const json& v, std::array<std::uint8_t, 16>& out) {
  if (!v.is_array()) return type_error(name, "an array of 16 bytes", v);
  // There must be exactly 16 elements, each a byte from 0 to 255.
  if (v.size() != 16) {
    return value_error(name, "expected 16 bytes, found " + std::to_string(v.size()));
  }
  for (std::size_t i = 0; i < 16; ++i) {
    auto n = read_unsigned(name, v[i], 255, "a byte");
    if (!n) return n.error();
    out[i] = static_cast<std::uint8_t>(*n);
  }
  return {};
}

// Optional fields: null leaves them absent.
template <class T>
Result<void> read(std::string_view name, const json& v, std::optional<T>& out) {
  // A JSON null clears the field instead of being a type error.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // The value is read into a fresh T, so a failed read leaves out unchanged.
  T value{};
  if (auto r = read(name, v, value); !r) return r;
  out = std::move(value);
  return {};
}

Result<void> read_field(const WindowFieldKey& key, std::string_view name, const json& v,
                        auto& member) {
  if (auto r = read(name, v, member); !r) return r;
  // Of the optional text fields, only proxyUrl must also parse as a URL. A null proxyUrl leaves it
  // empty and skips the check.
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::optional<std::string>>) {
    if (key.key == "proxyUrl" && member && !url_parse(*member)) {
      return value_error(name, "expected an absolute URL, found " + json_echo(v));
    }
  }
  return {};
}

struct KeyTable {
  std::array<WindowFieldKey, kWindowFieldCount> keys;

  // Visits a scratch definition only to record each field's key in visiting order.
  // kWindowFieldCount must cover every visited field.
  KeyTable() {
    WindowDefinition scratch;
    std::size_t i = 0;
    window_definition_for_each_field(scratch,
                                     [&](const WindowFieldKey& key, auto&) { keys[i++] = key; });
  }

  // The field index for a key or one of its other names.
  std::optional<std::size_t> find(std::string_view name) const {
    // A linear search in field order: a field's key or alias matches, and the first match wins.
    // Empty alias entries are ignored.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].key == name) return i;
      for (auto alias : keys[i].aliases) {
        if (!alias.empty() && alias == name) return i;
      }
    }
    return std::nullopt;
  }
};

const KeyTable& key_table() {
  // Built once, on first use. Initialization of a function-local static is thread-safe since
  // C++11.
  static const KeyTable table;
  return table;
}

}  // namespace

Result<WindowDefinition> window_definition_from_json(const nlohmann::json& value) {
  const KeyTable& table = key_table();
  // given holds, per field index, a pointer into value, or null when the field is not supplied.
  // names records how the field was named, for error messages.
  std::array<const json*, kWindowFieldCount> given{};
  std::array<std::string, kWindowFieldCount> names;

  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      const auto index = table.find(name);
      if (!index) return make_error("unknown window field `" + echo_prefix(name) + "`");
      // A field given twice, for example by its key and by an alias, is rejected, and the message
      // quotes both spellings.
      if (given[*index]) {
        return make_error("window field `" + std::string(table.keys[*index].key) +
                          "` is given twice, as " + names[*index] + " and as `" + echo_prefix(name) + "`");
      }
      given[*index] = &member;
      names[*index] = "`" + echo_prefix(name) + "`";
    }
  } else if (value.is_array()) {
    // Elements map to fields by position, so a shorter array sets only the leading fields.
    if (value.size() > kWindowFieldCount) {
      return make_error("a window definition array has at most " +
                        std::to_string(kWindowFieldCount) + " elements, this one has " +
                        std::to_string(value.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      given[i] = &value[i];
      names[i] =
          "`" + std::string(table.keys[i].key) + "` (position " + std::to_string(i + 1) + ")";
    }
  } else {
    return make_error("a window definition must be a JSON object or array, found " +
                      describe(value));
  }

  WindowDefinition definition;
  std::size_t i = 0;
  Result<void> status;
  // i must follow the order KeyTable recorded, because it indexes given and names. Once status
  // holds an error, later fields are skipped, so only the first error is returned.
  window_definition_for_each_field(definition, [&](const WindowFieldKey& key, auto& member) {
    const std::size_t index = i++;
    if (!status || !given[index]) return;
    status = read_field(key, names[index], *given[index], member);
  });
  if (!status) return status.error();
  return definition;
}

Result<WindowDefinition> window_definition_from_text(std::string_view text) {
  // The text is read with the reader's unique_members option set, and the reader's errors are
  // returned unchanged.
  auto value = json_read(text, {.unique_members = true});
  if (!value) return value.error();
  return window_definition_from_json(*value);
}

// An empty label passes. Any character other than an ASCII letter, a digit, '-', '/', ':' or '_'
// fails with one fixed message that does not name the character.
Result<void> window_label_validate(std::string_view label) {
  for (char c : label) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '/' && c != ':' && c != '_') {
      return make_error(
          "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
  }
  return {};
}

}  // namespace ostrel
