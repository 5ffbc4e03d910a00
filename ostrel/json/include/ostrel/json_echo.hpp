#pragma once
// A JSON value from outside as an error text shows it.

#include <nlohmann/json.hpp>
#include <string>

namespace ostrel {

// The value's JSON text (as dump() writes it, ill-formed UTF-8 replaced by U+FFFD) cut as
// echo_prefix cuts: a short value exactly, a long one as its first 64 characters and "…".
// Only the start of the value is written, so a value of any size or nesting costs about the
// same.
std::string json_echo(const nlohmann::json& value);

}  // namespace ostrel
