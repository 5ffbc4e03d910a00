#pragma once
// A component compiled from its parts: a literal, a prefix, any text, or an automaton.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/result.hpp"
#include "pattern_parts.hpp"

namespace ostrel {
namespace url_pattern {

struct Inst {
  enum class Op : std::uint8_t { Byte, NotByte, AnyButNewline, Any, Split, Jump, Match };
  Op op;
  unsigned char byte = 0;
  std::uint16_t x = 0, y = 0;

  // Whether this instruction consumes `c` and moves on to the next one.
  bool steps_over(unsigned char c) const {
    switch (op) {
      case Op::Byte: return c == byte;
      case Op::NotByte: return c != byte;
      case Op::AnyButNewline: return c != '\n' && c != '\r';
      case Op::Any: return true;
      default: return false;
    }
  }
};

struct Component {
  enum class Kind : std::uint8_t { AnyText, Literal, Prefixed, Automaton };
  Kind kind = Kind::AnyText;
  std::string literal;  // Literal: the whole text; Prefixed: what the text starts with
  std::string prefix;   // Prefixed: what follows the literal before the wildcard's run
  bool bare = false;    // Prefixed: the literal alone matches too
  std::vector<Inst> code;
  std::vector<std::uint64_t> closures;  // for small programs
  std::uint64_t match_mask = 0;

  bool matches(std::string_view text) const;
};

// The component that `input` spells, its fixed texts passed through `encode`.
Result<Component> compile_component(std::string_view input, Encoder encode, Options options);

}  // namespace url_pattern
}  // namespace ostrel
