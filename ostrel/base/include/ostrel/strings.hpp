#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// A new text with every occurrence of `from` (searched left to right, not overlapping)
// replaced by `to`.
std::string string_replace_all(std::string_view text, std::string_view from, std::string_view to);

// Equal when only the letter case of ASCII letters differs ("Content-Type", "content-type");
// every other byte, those above 0x7F included, must be the same.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace ostrel
