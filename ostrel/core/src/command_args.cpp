// The argument readers of a command call.

#include <charconv>
#include <limits>

#include "ostrel/command_args.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/json_echo.hpp"

namespace ostrel {

using nlohmann::json;

namespace {

// Gives the shortest text that reads back to the same double; when that text has no point,
// exponent or letter (as in "nan" or "inf"), ".0" is added so that whole floats still look like
// floats in messages.
std::string float_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // 2 -> 2.0
  return text;
}

std::string command_display(const CommandArgItem& item) { return std::string(item.command); }

// The value under the key, or the reader's error text.
Result<const json*> find_value(const CommandArgItem& item) {
  // A bytes payload has no keys, so every keyed reader fails here with its own message.
  if (std::holds_alternative<std::vector<std::uint8_t>>(item.message.payload)) {
    return make_error(command_arg_error(
        item, "command " + command_display(item) + " expected a value for key " +
                  std::string(item.key) + " but the IPC call used a bytes payload"));
  }
  const json& payload = std::get<json>(item.message.payload);
  // A payload that is not an object, such as an array or a bare number, is treated as lacking the
  // key.
  if (payload.is_object()) {
    auto it = payload.find(item.key);
    if (it != payload.end()) return &*it;
  }
  return make_error(command_arg_error(item, "command " + command_display(item) +
                                                " missing required key " + std::string(item.key)));
}

// Absent key: nullptr. Bytes payload: the bytes error.
Result<const json*> find_optional_value(const CommandArgItem& item) {
  // A bytes payload takes the required path only to produce the same bytes error.
  if (std::holds_alternative<std::vector<std::uint8_t>>(item.message.payload)) {
    return find_value(item);
  }
  const json& payload = std::get<json>(item.message.payload);
  if (payload.is_object()) {
    auto it = payload.find(item.key);
    // A null value counts as absent, so {"key": null} reads as an empty optional, not a type
    // error.
    if (it != payload.end() && !it->is_null()) return &*it;
  }
  // A null pointer is the success value for an absent key; errors are kept for bytes payloads.
  return static_cast<const json*>(nullptr);
}

// The found value for a reader that hands it over: moved out of the payload when the item
// allows it, so that a page's value is never copied on its way to the command; copied
// otherwise.
json handed_over(const CommandArgItem& item, const json& found) {
  // Without a take_from message the reader has no leave to change the payload, so it copies.
  if (item.take_from == nullptr) return found;
  // Only the item's own message may be emptied; any other take_from is a fatal stop.
  if (item.take_from != &item.message) fatal_stop("an argument item takes from another message");
  // `found` lies in the payload of `*item.take_from`, which the caller lets the reader change.
  return std::move(const_cast<json&>(found));
}

template <class T>
Result<T> read_integer(const CommandArgItem& item, const json& value, std::string_view expected) {
  // Unsigned is checked first because the JSON library also reports non-negative integers as
  // integers. A value above T's maximum falls through to the range error, for example 4294967296
  // for u32.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // A signed value passes when it is at least T's minimum and, if non-negative, at most T's
    // maximum. The upper bound is compared as unsigned so that u64's maximum is not cast to a
    // negative int64. For u32, -1 fails because the minimum is 0.
    if (v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        (v < 0 || static_cast<std::uint64_t>(v) <=
                      static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return static_cast<T>(v);
    }
  } else {
    // Floats, strings and other non-integers are type errors, not range errors: 1.5 for u32 gives
    // "invalid type: floating point `1.5`, expected u32".
    return make_error(command_arg_invalid_type(item, value, expected));
  }
  // Reached only by integers outside T's range.
  return make_error(command_arg_error(item, "invalid value: " + json_value_kind(value) +
                                                ", expected " + std::string(expected)));
}

}  // namespace

// Describes a value for error messages, for example "integer `-3`", "string " followed by the
// echoed string, "sequence" for arrays and "map" for objects.
std::string json_value_kind(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string:
      return "string " + json_echo(value);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    // A discarded value is described as "unit value".
    case json::value_t::discarded:
      break;
  }
  return "unit value";
}

// Every reader's error text starts this way, for example "invalid args `count` for command
// `resize`: " followed by the inner text.
std::string command_arg_error(const CommandArgItem& item, std::string_view inner) {
  std::string text = "invalid args `";
  text.append(item.key);
  text.append("` for command `");
  text.append(item.command);
  text.append("`: ");
  text.append(inner);
  return text;
}

std::string command_arg_invalid_type(const CommandArgItem& item, const json& value,
                                     std::string_view expected) {
  return command_arg_error(item,
                           "invalid type: " + json_value_kind(value) + ", expected " +
                               std::string(expected));
}

// The application and the page view come from the calling page's message, not from the payload, so
// these readers never fail.
ApplicationHandle command_arg_app_handle(const CommandArgItem& item) {
  return item.message.view.app();
}

PageView command_arg_page_view(const CommandArgItem& item) { return item.message.view; }

// The readers below share one pattern: find the key (a missing key or a bytes payload is an
// error), then check the JSON type and convert.
Result<std::string> command_arg_string(const CommandArgItem& item) {
  auto found = find_value(item);
  if (!found) return found.error();
  const json& value = **found;
  if (!value.is_string()) return make_error(command_arg_invalid_type(item, value, "a string"));
  return value.get<std::string>();
}

Result<bool> command_arg_bool(const CommandArgItem& item) {
  auto found = find_value(item);
  if (!found) return found.error();
  const json& value = **found;
  if (!value.is_boolean()) return make_error(command_arg_invalid_type(item, value, "a boolean"));
  return value.get<bool>();
}

Result<std::int64_t> command_arg_i64(const CommandArgItem& item) {
  auto found = find_value(item);
  if (!found) return found.error();
  return read_integer<std::int64_t>(item, **found, "i64");
}

Result<std::uint64_t> command_arg_u64(const CommandArgItem& item) {
  auto found = find_value(item);
  if (!found) return found.error();
  return read_integer<std::uint64_t>(item, **found, "u64");
}

Result<std::uint32_t> command_arg_u32(const CommandArgItem& item) {
  auto found = find_value(item);
  if (!found) return found.error();
  return read_integer<std::uint32_t>(item, **found, "u32");
}

Result<double> command_arg_f64(const CommandArgItem& item) {
  auto found = find_value(item);
  if (!found) return found.error();
  const json& value = **found;
  // Any JSON number is accepted, integers included, so 2 reads as 2.0.
  if (!value.is_number()) return make_error(command_arg_invalid_type(item, value, "f64"));
  return value.get<double>();
}

Result<json> command_arg_json(const CommandArgItem& item) {
  auto found = find_value(item);
  if (!found) return found.error();
  // The value may be moved out of the payload, so a later reader of the same key in the same
  // message may find it moved away.
  return handed_over(item, **found);
}

Result<std::optional<std::string>> command_arg_optional_string(const CommandArgItem& item) {
  auto found = find_optional_value(item);
  if (!found) return found.error();
  // An absent or null key gives an empty optional rather than an error.
  if (*found == nullptr) return std::optional<std::string>();
  const json& value = **found;
  if (!value.is_string()) return make_error(command_arg_invalid_type(item, value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::optional<json>> command_arg_optional_json(const CommandArgItem& item) {
  auto found = find_optional_value(item);
  if (!found) return found.error();
  if (*found == nullptr) return std::optional<json>();
  return std::optional<json>(handed_over(item, **found));
}

Result<std::optional<std::uint32_t>> command_arg_optional_u32(const CommandArgItem& item) {
  auto found = find_optional_value(item);
  if (!found) return found.error();
  if (*found == nullptr) return std::optional<std::uint32_t>();
  // Range and type errors pass through unchanged; only a value that was found is wrapped.
  auto value = read_integer<std::uint32_t>(item, **found, "u32");
  if (!value) return value.error();
  return std::optional<std::uint32_t>(*value);
}

Result<std::optional<bool>> command_arg_optional_bool(const CommandArgItem& item) {
  auto found = find_optional_value(item);
  if (!found) return found.error();
  if (*found == nullptr) return std::optional<bool>();
  const json& value = **found;
  if (!value.is_boolean()) return make_error(command_arg_invalid_type(item, value, "a boolean"));
  return std::optional<bool>(value.get<bool>());
}

Result<std::vector<std::uint8_t>> command_arg_bytes(const CommandArgItem& item) {
  // Returns a copy of the whole bytes payload; the key names nothing here and is used only in the
  // error text.
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&item.message.payload)) return *bytes;
  // A JSON payload is reported as a missing key, whatever keys it holds.
  return make_error(command_arg_error(item, "command " + command_display(item) +
                                                " missing required key " + std::string(item.key)));
}

}  // namespace ostrel
