#pragma once
// Readers of a page call's arguments: each reads one key of the call's payload as a type.
//
// A reader's error is the text the page receives (answer it with command_reply_error):
//   "invalid args `{key}` for command `{command}`: {inner}"
// inner:
//   "command {command} missing required key {key}"   (key absent, or payload not an object)
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload"
//   "invalid type: {kind}, expected {what}"
// kind: "null", "boolean `true`", "integer `42`", "integer `-7`", "floating point `1.5`",
// "floating point `2.0`", "string \"text\"", "sequence", "map".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/acl.hpp"
#include "ostrel/application.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/result.hpp"
#include "ostrel/windows.hpp"

namespace ostrel {

struct CommandArgItem {
  std::string_view plugin;   // empty for the program's own commands
  std::string_view command;  // the bare command name
  std::string_view key;
  const CommandMessage& message;
  const std::optional<std::vector<CommandGrant>>* grants = nullptr;
  // `message` itself, when the caller lets the readers of JSON values take the value out of
  // the payload instead of copying it; the key then holds null. Null: the payload is only
  // read.
  CommandMessage* take_from = nullptr;
};

// An item that reads the call's payload and leaves it as it is.
inline CommandArgItem command_arg(const CommandCall& call, std::string_view key) {
  return CommandArgItem{call.message.plugin, call.message.command, key, call.message, &call.grants};
}
// An item whose JSON readers take the value out of the payload: read each key once.
inline CommandArgItem command_arg(CommandCall& call, std::string_view key) {
  return CommandArgItem{call.message.plugin, call.message.command, key,
                        call.message, &call.grants, &call.message};
}

// The calling page view's application handle; never fails, reads no payload.
ApplicationHandle command_arg_app_handle(const CommandArgItem& item);
// The calling page view / its window; never fail.
PageView command_arg_page_view(const CommandArgItem& item);

Result<std::string> command_arg_string(const CommandArgItem& item);
Result<bool> command_arg_bool(const CommandArgItem& item);
Result<std::int64_t> command_arg_i64(const CommandArgItem& item);
Result<std::uint64_t> command_arg_u64(const CommandArgItem& item);
Result<std::uint32_t> command_arg_u32(const CommandArgItem& item);
Result<double> command_arg_f64(const CommandArgItem& item);
// Any JSON value (null included) under the key; taken out of the payload when the item
// allows it (see CommandArgItem::take_from), copied otherwise.
Result<nlohmann::json> command_arg_json(const CommandArgItem& item);
// Absent key or null: nullopt; otherwise as the reader above.
Result<std::optional<std::string>> command_arg_optional_string(const CommandArgItem& item);
Result<std::optional<nlohmann::json>> command_arg_optional_json(const CommandArgItem& item);
Result<std::optional<std::uint32_t>> command_arg_optional_u32(const CommandArgItem& item);
Result<std::optional<bool>> command_arg_optional_bool(const CommandArgItem& item);
// The raw bytes of a bytes payload; the missing-key text for a JSON payload.
Result<std::vector<std::uint8_t>> command_arg_bytes(const CommandArgItem& item);

// Building blocks for readers of other types.
std::string command_arg_error(const CommandArgItem& item, std::string_view inner);
std::string command_arg_invalid_type(const CommandArgItem& item, const nlohmann::json& value,
                                     std::string_view expected);
// The kind of a JSON value as the invalid-type text names it; a string is shown as its
// quoted start when long (json_echo).
std::string json_value_kind(const nlohmann::json& value);

}  // namespace ostrel
