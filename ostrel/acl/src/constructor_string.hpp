#pragma once
// The constructor string: a whole URL pattern's text split into the texts of its components.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/result.hpp"
#include "pattern_tokenizer.hpp"

namespace ostrel {
namespace url_pattern {

enum ComponentIndex { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash, kComponentCount };
inline constexpr std::array<const char*, kComponentCount> kComponentNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

using ComponentTexts = std::array<std::optional<std::string>, kComponentCount>;

// The text of each component that `input` names, read from its lenient tokens; a
// component it leaves out has none.
Result<ComponentTexts> parse_constructor_string(std::string_view input, std::vector<Token> tokens);

}  // namespace url_pattern
}  // namespace ostrel
