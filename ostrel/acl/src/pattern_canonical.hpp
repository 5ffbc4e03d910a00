#pragma once
// Canonicalisation of the fixed texts of each component, and the hostname component that
// depends on it.

#include <array>
#include <string>
#include <string_view>

#include "ostrel/result.hpp"
#include "pattern_automaton.hpp"

namespace ostrel {
namespace url_pattern {

// Encoders of the fixed texts of the components named.
Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_userinfo(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

inline constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

bool matches_a_special_scheme(const Component& protocol);

// The hostname component, of a special scheme's host or of an opaque one.
Result<Component> compile_hostname(std::string_view text, bool special);

}  // namespace url_pattern
}  // namespace ostrel
