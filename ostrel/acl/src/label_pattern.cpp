// Glob patterns over window and page-view labels.

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/acl.hpp"

namespace ostrel {
namespace {

// One code point of UTF-8 text at `pos`; a byte that does not start a well-formed sequence
// counts as a code point of its own, so every label can be matched.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  // Expects `pos < text.size()`. The lead byte ranges and the value checks reject overlong forms,
  // encoded surrogates and values above 0x10FFFF, and each of these falls through to the
  // stray-byte case.
  const auto b0 = static_cast<unsigned char>(text[pos]);
  auto cont = [&](std::size_t i) {
    return pos + i < text.size() && (static_cast<unsigned char>(text[pos + i]) & 0xC0) == 0x80;
  };
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]) & 0x3F); };
  if (b0 < 0x80) {
    pos += 1;
    return b0;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1);
    pos += 2;
    return cp;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
      pos += 3;
      return cp;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t cp = (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      pos += 4;
      return cp;
    }
  }
  pos += 1;
  // For example, byte 0xFF becomes 0xDCFF. Well-formed decoding never yields a surrogate, so a
  // stray byte never equals a real code point.
  return 0xDC00 + b0;  // a lone surrogate stands for the stray byte
}

}  // namespace

Result<LabelPattern> label_pattern_compile(std::string_view text) {
  LabelPattern pattern;
  pattern.text_.assign(text);
  // Text without '*', '?' or '[' is kept as text only, and `matches` compares whole labels byte
  // for byte.
  if (text.find_first_of("*?[") == std::string_view::npos) return pattern;

  using Token = LabelPattern::Token;
  pattern.literal_ = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    Token token;
    if (cp == '*') {
      // A run of stars becomes one AnyRun token, so "a**b" compiles the same as "a*b".
      if (!pattern.tokens_.empty() && pattern.tokens_.back().kind == Token::Kind::AnyRun) continue;
      token.kind = Token::Kind::AnyRun;
    } else if (cp == '?') {
      token.kind = Token::Kind::AnyOne;
    } else if (cp == '[') {
      token.kind = Token::Kind::Class;
      token.first_range = static_cast<std::uint32_t>(pattern.ranges_.size());
      // A '!' right after '[' negates the class.
      if (pos < text.size() && text[pos] == '!') {
        token.negated = true;
        ++pos;
      }
      bool closed = false;
      bool first = true;
      while (pos < text.size()) {
        const char32_t lo = next_code_point(text, pos);
        // A ']' as the first member is a literal, so "[]a]" holds ']' and 'a'.
        if (lo == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char32_t hi = lo;
        // A '-' forms a range only when a character other than ']' follows it. In "[a-]" the '-'
        // is a member of its own.
        if (pos + 1 < text.size() && text[pos] == '-' && text[pos + 1] != ']') {
          ++pos;
          hi = next_code_point(text, pos);
          // The byte offset in these errors is that of the '[' that opened the class.
          if (hi < lo) {
            return make_error("label pattern `" + std::string(text) + "`: the range at byte " +
                              std::to_string(start) + " runs backwards");
          }
        }
        pattern.ranges_.emplace_back(lo, hi);
      }
      if (!closed) {
        return make_error("label pattern `" + std::string(text) + "`: the class opened at byte " +
                          std::to_string(start) + " is not closed");
      }
      // Classes share one `ranges_` vector; each token names its slice by first index and count.
      token.range_count = static_cast<std::uint32_t>(pattern.ranges_.size()) - token.first_range;
    } else {
      token.code_point = cp;
    }
    pattern.tokens_.push_back(token);
  }
  return pattern;
}

// Labels are decoded with the same function as the pattern, so a stray byte in a label can equal
// the same stray byte in the pattern.
bool LabelPattern::matches(std::string_view label) const {
  if (literal_) return label == text_;

  auto token_matches = [&](const Token& token, char32_t cp) {
    switch (token.kind) {
      case Token::Kind::Char:
        return token.code_point == cp;
      case Token::Kind::AnyOne:
        return true;
      case Token::Kind::Class: {
        bool in = false;
        for (std::uint32_t i = 0; i < token.range_count && !in; ++i) {
          const auto& [lo, hi] = ranges_[token.first_range + i];
          in = cp >= lo && cp <= hi;
        }
        return in != token.negated;
      }
      case Token::Kind::AnyRun:
        // Stars are handled by the loop below and never reach this check.
        return false;
    }
    return false;
  };

  // Greedy matching that goes back to the last "*" on a mismatch: every run between two
  // stars is matched at its leftmost place, which is enough for a pattern of this kind.
  std::size_t t = 0, s = 0;
  // `star_t` is npos until a star is seen. `star_s` is where the text taken by the latest star
  // currently ends.
  std::size_t star_t = std::string::npos, star_s = 0;
  while (s < label.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::AnyRun) {
      star_t = t++;
      star_s = s;
      continue;
    }
    std::size_t next = s;
    const char32_t cp = next_code_point(label, next);
    if (t < tokens_.size() && token_matches(tokens_[t], cp)) {
      ++t;
      s = next;
      continue;
    }
    // On a mismatch after a star, the star takes one more code point and the tokens after it are
    // tried again. Matching "a*c" against "abxc", the star grows over "b" and then "x" before 'c'
    // matches, and the result is true.
    if (star_t != std::string::npos) {
      t = star_t + 1;
      next_code_point(label, star_s);
      s = star_s;
      continue;
    }
    return false;
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::AnyRun) ++t;
  return t == tokens_.size();
}

}  // namespace ostrel
