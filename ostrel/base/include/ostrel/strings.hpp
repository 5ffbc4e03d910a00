#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// A new text with every occurrence of `from` (searched left to right, not overlapping)
// replaced by `to`.
std::string string_replace_all(std::string_view text, std::string_view from, std::string_view to);

// Equal when only the letter case of ASCII letters differs ("Content-Type", "content-type");
// every other byte, those above 0x7F included, must be the same.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// The text with A-Z made a-z; every other byte stays as it is, whatever the locale.
std::string ascii_lowercase(std::string_view text);

// The most characters of an outside value that an error text shows.
inline constexpr std::size_t kEchoCharacters = 64;

// A text from outside (a page, a file) as an error text shows it: the text itself when it has
// at most kEchoCharacters characters, else its first kEchoCharacters characters and "…".
// A character is a UTF-8 sequence, or an ill-formed part of one, so the cut never splits a
// sequence.
std::string echo_prefix(std::string_view text);

}  // namespace ostrel
