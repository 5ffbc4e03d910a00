#pragma once
// The tokens of a URL pattern's text, read by the constructor string and by each component.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/result.hpp"

namespace ostrel {
namespace url_pattern {

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
  TokenType type;
  std::size_t index;  // byte offset of the token in the input
  std::string_view value;
};

enum class Policy { Strict, Lenient };

// The text in backquotes, as error messages show a pattern.
std::string quoted(std::string_view text);

// A strict tokenizer fails on the first bad token; a lenient one makes it an InvalidChar.
Result<std::vector<Token>> tokenize(std::string_view input, Policy policy);

}  // namespace url_pattern
}  // namespace ostrel
