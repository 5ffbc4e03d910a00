#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// A new text with every occurrence of `from` (searched left to right, not overlapping)
// replaced by `to`.
std::string string_replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace ostrel
