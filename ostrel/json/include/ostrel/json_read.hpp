#pragma once
// Reading JSON texts that come from outside the program: page calls, stores on disk and
// data files. Nesting is bounded where the text is read, so nothing that later copies,
// compares, prints or frees the value can recurse deeper than the limit; an object may be
// required to name each of its members once.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "ostrel/result.hpp"

namespace ostrel {

// Far beyond any real payload or file, far below what a recursive copy can take.
inline constexpr std::size_t kJsonMaxDepth = 256;

struct JsonReadOptions {
  // Arrays and objects opened inside each other; the outermost counts as 1.
  std::size_t max_depth = kJsonMaxDepth;
  // A member named twice in one object is an error instead of the last one winning.
  bool unique_members = false;
};

// Parses the whole of `text` as one JSON value. The error says what is wrong: the parser's
// own text for a syntax error (with its line and column), "nested deeper than 256 levels",
// or "member \"x\" named twice".
Result<nlohmann::json> json_read(std::string_view text, const JsonReadOptions& options = {});

}  // namespace ostrel
