#pragma once
// Reading JSON texts that come from outside the program: page calls, stores on disk and
// data files. The text is strict JSON (no comments). Nesting and the number of values are
// bounded where the text is read, so nothing that later copies, compares, prints or frees
// the value can recurse deeper than the limit, and no text can make the reader hold more
// than a bounded number of values; an object may be required to name each of its members
// once.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "ostrel/result.hpp"

namespace ostrel {

// Far beyond any real payload or file, far below what a recursive copy can take.
inline constexpr std::size_t kJsonMaxDepth = 256;

// Values in one text: every array, object, string, number, true, false and null, wherever it
// stands. Read and let go again, one value takes at most about 100 bytes besides the
// characters of a long string, so a text within the bound costs at most about 100 MiB plus
// its strings' own text (bench/json measures it).
inline constexpr std::size_t kJsonMaxValues = std::size_t{1} << 20;

struct JsonReadOptions {
  // Arrays and objects opened inside each other; the outermost counts as 1.
  std::size_t max_depth = kJsonMaxDepth;
  // Values in the whole text, the outermost included.
  std::size_t max_values = kJsonMaxValues;
  // A member named twice in one object is an error instead of the last one winning.
  bool unique_members = false;
};

// What was wrong with a text, for callers that answer each kind in words of their own.
enum class JsonReadErrorKind {
  Syntax,         // not JSON: the parser's own text, with its line and column
  TooDeep,        // "nested deeper than 256 levels"
  TooManyValues,  // "holds more than 1048576 values"
  MemberTwice,    // "member \"x\" named twice"
};

struct JsonReadError : Error {
  JsonReadErrorKind kind = JsonReadErrorKind::Syntax;
};

// Parses the whole of `text` as one JSON value. The error says what is wrong, as above.
Result<nlohmann::json, JsonReadError> json_read(std::string_view text,
                                                const JsonReadOptions& options = {});

}  // namespace ostrel
