#pragma once
// The parts of one component's pattern: fixed text, named groups, wildcards and modifiers.

#include <string>
#include <string_view>
#include <vector>

#include "ostrel/result.hpp"
#include "pattern_tokenizer.hpp"

namespace ostrel {
namespace url_pattern {

enum class PartType { Fixed, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type = PartType::Fixed;
  std::string value;  // Fixed: the canonical text
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct Options {
  char delimiter = 0;  // 0: none
  char prefix = 0;     // 0: none
};
inline constexpr Options kDefaultOptions{};
inline constexpr Options kHostnameOptions{'.', 0};
inline constexpr Options kPathnameOptions{'/', '/'};

// Makes the fixed texts of a component canonical, or says why one cannot be.
using Encoder = Result<std::string> (*)(std::string_view);

// The parts of `input`, read from its strict tokens, with each fixed text passed through
// `encode`.
Result<std::vector<Part>> parse_pattern_parts(std::string_view input, std::vector<Token> tokens, Encoder encode,
                                              Options options);

}  // namespace url_pattern
}  // namespace ostrel
