// Tokenizer of URL pattern texts: names, regular expressions, escapes, modifiers and the
// characters between them.

#include "pattern_tokenizer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {
namespace url_pattern {
namespace {

// Length in bytes of the UTF-8 sequence at `i`, or 0 when it is not well formed.
std::size_t code_point_length(std::string_view s, std::size_t i) {
  // Precondition: `i < s.size()`. Lead bytes C0, C1 and F5 to FF are rejected, as are overlong
  // forms (E0 followed by less than A0, F0 followed by less than 90), surrogates (ED followed by
  // A0 or more) and values past U+10FFFF (F4 followed by 90 or more). A sequence cut short at the
  // end also gives 0. For example, C3 A9 gives 2.
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;
    if (b0 == 0xED && b1 >= 0xA0) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// A group name starts with an ASCII letter, '$' or '_'; digits may follow.
bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
}
bool is_name_part(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

// Token values are views into `input`, which must outlive the tokens. Bytes that are not UTF-8
// fail under both policies. The list always ends with an End token.
Result<std::vector<Token>> tokenize(std::string_view input, Policy policy) {
  std::vector<Token> tokens;
  const std::size_t n = input.size();
  std::size_t index = 0;

  // The token's index is where it starts, not where its value starts. A Name at ":id" is indexed
  // at the ':', while its value begins one byte later.
  auto add = [&](TokenType type, std::size_t next, std::size_t value_pos, std::size_t value_len) {
    tokens.push_back({type, index, input.substr(value_pos, value_len)});
    index = next;
  };
  auto length_at = [&](std::size_t i) { return code_point_length(input, i); };
  // A tokenizing error: fatal for a strict tokenizer, an invalid-char token for a lenient one.
  auto error = [&](std::size_t next, std::size_t value_pos, const char* what) -> std::optional<Error> {
    if (policy == Policy::Strict) {
      return make_error(std::string(what) + " at byte " + std::to_string(value_pos) + " of " +
                        quoted(input));
    }
    add(TokenType::InvalidChar, next, value_pos, next - value_pos);
    return std::nullopt;
  };

  while (index < n) {
    const std::size_t len = length_at(index);
    if (len == 0) return make_error("the pattern " + quoted(input) + " is not UTF-8");
    const std::size_t next = index + len;
    // Multi-byte characters get '\0' here, so they match no operator and fall through to Char.
    const char c = len == 1 ? input[index] : '\0';
    if (len == 1 && c == '*') {
      add(TokenType::Asterisk, next, index, 1);
    } else if (len == 1 && (c == '+' || c == '?')) {
      add(TokenType::OtherModifier, next, index, 1);
    } else if (len == 1 && c == '\\') {
      if (next >= n) {
        if (auto e = error(next, index, "a lone backslash ends the pattern")) return *e;
        continue;
      }
      const std::size_t escaped_len = length_at(next);
      if (escaped_len == 0) return make_error("the pattern " + quoted(input) + " is not UTF-8");
      // The EscapedChar spans the backslash and the whole code point after it, which may be
      // several bytes. Its value is the code point alone.
      add(TokenType::EscapedChar, next + escaped_len, next, escaped_len);
    } else if (len == 1 && c == '{') {
      add(TokenType::Open, next, index, 1);
    } else if (len == 1 && c == '}') {
      add(TokenType::Close, next, index, 1);
    } else if (len == 1 && c == ':') {
      const std::size_t name_start = next;
      std::size_t name_pos = name_start;
      while (name_pos < n) {
        const auto b = static_cast<unsigned char>(input[name_pos]);
        // A non-ASCII byte in a name fails even under the lenient policy.
        if (b >= 0x80) {
          return make_error("group names other than ASCII are not supported, at byte " +
                            std::to_string(name_pos) + " of " + quoted(input));
        }
        if (!(name_pos == name_start ? is_name_start(b) : is_name_part(b))) break;
        ++name_pos;
      }
      // A ':' with no name start after it, as in ":/", has no name.
      if (name_pos <= name_start) {
        if (auto e = error(name_start, index, "a group name is missing")) return *e;
        continue;
      }
      add(TokenType::Name, name_pos, name_start, name_pos - name_start);
    } else if (len == 1 && c == '(') {
      // Depth counts parentheses. Escapes skip two bytes, and any nested group must begin with
      // "(?". For example, "(a(?:b))" yields the value "a(?:b)".
      int depth = 1;
      const std::size_t regexp_start = next;
      std::size_t pos = regexp_start;
      const char* failure = nullptr;
      while (pos < n) {
        const auto b = static_cast<unsigned char>(input[pos]);
        if (b >= 0x80) {
          failure = "a regular expression may hold only ASCII";
          break;
        }
        if (pos == regexp_start && b == '?') {
          failure = "a regular expression may not begin with `?`";
          break;
        }
        if (b == '\\') {
          if (pos + 1 >= n) {
            failure = "a backslash ends the regular expression";
            break;
          }
          if (static_cast<unsigned char>(input[pos + 1]) >= 0x80) {
            failure = "a regular expression may hold only ASCII";
            break;
          }
          pos += 2;
          continue;
        }
        if (b == ')') {
          --depth;
          if (depth == 0) {
            ++pos;
            break;
          }
        } else if (b == '(') {
          ++depth;
          if (pos + 1 >= n) {
            failure = "a group is not closed";
            break;
          }
          if (input[pos + 1] != '?') {
            failure = "a capturing group inside a regular expression";
            break;
          }
        }
        ++pos;
      }
      if (!failure && depth != 0) failure = "a group is not closed";
      // `pos` is past the closing ')', so the value's length is `pos - regexp_start - 1`. For
      // "(.*)" at byte 0 that is 4 - 1 - 1 = 2, which gives ".*". A length of 0 means "()".
      if (!failure && pos - regexp_start - 1 == 0) failure = "an empty regular expression";
      if (failure) {
        if (auto e = error(regexp_start, index, failure)) return *e;
        continue;
      }
      add(TokenType::Regexp, pos, regexp_start, pos - regexp_start - 1);
    } else {
      add(TokenType::Char, next, index, len);
    }
  }
  // The End token sits at the input's length and has an empty value.
  add(TokenType::End, index, index, 0);
  return tokens;
}

}  // namespace url_pattern
}  // namespace ostrel
