// Components: parts compiled into an automaton, simulated breadth-first so that a match
// costs time in proportion to the text's length whatever the pattern.

#include "pattern_automaton.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {
namespace url_pattern {
namespace {

// The cap keeps every jump target within `uint16_t` and bounds the fixed-size arrays in
// `run_program`.
constexpr std::size_t kMaxProgram = 1024;

// Builds the instruction list. A Split is emitted with placeholder targets and patched once the
// code after it exists; `x` is the first branch and `y` the second.
class Program {
 public:
  std::vector<Inst> code;
  bool too_long = false;

  std::size_t pc() const { return code.size(); }
  std::size_t emit(Inst inst) {
    // Past the cap the instruction is dropped and `too_long` is set. The caller must check
    // `too_long` after building, because the returned index then names an unrelated instruction.
    if (code.size() >= kMaxProgram) {
      too_long = true;
      return code.size() - 1;
    }
    code.push_back(inst);
    return code.size() - 1;
  }
  // Matches byte by byte, so a multi-byte UTF-8 character is a run of Byte instructions.
  void literal(std::string_view text) {
    for (const char c : text) emit({Inst::Op::Byte, static_cast<unsigned char>(c)});
  }
  // The wildcard of a part: one or more characters other than the delimiter, or any run.
  void wildcard(PartType type, Options options) {
    // The segment wildcard is one byte that is not the delimiter, then a Split back to it: one or
    // more such bytes. With no delimiter, any byte qualifies.
    if (type == PartType::SegmentWildcard) {
      const std::size_t start = pc();
      if (options.delimiter) {
        emit({Inst::Op::NotByte, static_cast<unsigned char>(options.delimiter)});
      } else {
        emit({Inst::Op::Any});
      }
      emit({Inst::Op::Split, 0, static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(pc() + 1)});
    } else {
      // The full wildcard is a loop through its own Split: zero or more bytes other than a line
      // end.
      const std::size_t split = emit({Inst::Op::Split});
      emit({Inst::Op::AnyButNewline});
      emit({Inst::Op::Jump, 0, static_cast<std::uint16_t>(split)});
      patch(split, split + 1, pc());
    }
  }
  // Optional is Split(body, after). ZeroOrMore adds a Jump back to the Split. OneOrMore runs the
  // body first, then a Split back to its start or onward. A body that can match empty text cannot
  // hang the simulation, because `add` marks each state once per step.
  template <class Body>
  void quantified(Modifier modifier, Body body) {
    switch (modifier) {
      case Modifier::None:
        body();
        break;
      case Modifier::Optional: {
        const std::size_t split = emit({Inst::Op::Split});
        body();
        patch(split, split + 1, pc());
        break;
      }
      case Modifier::ZeroOrMore: {
        const std::size_t split = emit({Inst::Op::Split});
        body();
        emit({Inst::Op::Jump, 0, static_cast<std::uint16_t>(split)});
        patch(split, split + 1, pc());
        break;
      }
      case Modifier::OneOrMore: {
        const std::size_t start = pc();
        body();
        emit({Inst::Op::Split, 0, static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(pc() + 1)});
        break;
      }
    }
  }

 private:
  // A Split dropped at the cap is not patched.
  void patch(std::size_t at, std::size_t x, std::size_t y) {
    if (at < code.size()) {
      code[at].x = static_cast<std::uint16_t>(x);
      code[at].y = static_cast<std::uint16_t>(y);
    }
  }
};

// Runs the automaton over the whole of `text`, keeping the set of live states.
bool run_program(const std::vector<Inst>& code, std::string_view text) {
  const std::size_t size = code.size();
  std::array<std::uint16_t, kMaxProgram> lists[2];
  std::array<std::uint64_t, kMaxProgram / 64> marks[2];
  std::array<std::uint16_t, kMaxProgram> stack;
  std::size_t counts[2] = {0, 0};

  auto add = [&](int which, std::size_t start) {
    auto& list = lists[which];
    auto& mark = marks[which];
    std::size_t top = 0;
    auto push = [&](std::size_t pc) {
      if (mark[pc / 64] & (std::uint64_t{1} << (pc % 64))) return;
      mark[pc / 64] |= std::uint64_t{1} << (pc % 64);
      stack[top++] = static_cast<std::uint16_t>(pc);
    };
    push(start);
    while (top > 0) {
      const std::size_t pc = stack[--top];
      const Inst& inst = code[pc];
      switch (inst.op) {
        case Inst::Op::Split:
          push(inst.y);
          push(inst.x);
          break;
        case Inst::Op::Jump:
          push(inst.x);
          break;
        default:
          list[counts[which]++] = static_cast<std::uint16_t>(pc);
          break;
      }
    }
  };
  auto clear = [&](int which) {
    counts[which] = 0;
    // Only the words that cover `size` instructions are cleared, since no larger index is ever
    // marked.
    std::fill(marks[which].begin(), marks[which].begin() + static_cast<std::ptrdiff_t>((size + 63) / 64), 0);
  };

  int cur = 0;
  clear(0);
  add(0, 0);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const int nxt = 1 - cur;
    clear(nxt);
    for (std::size_t i = 0; i < counts[cur]; ++i) {
      const std::size_t pc = lists[cur][i];
      if (code[pc].steps_over(c)) add(nxt, pc + 1);
    }
    cur = nxt;
    // With no live state, no later byte can revive a match.
    if (counts[cur] == 0) return false;
  }
  // The match is anchored at both ends: it succeeds only if a live state after the last byte is
  // Match.
  for (std::size_t i = 0; i < counts[cur]; ++i) {
    if (code[lists[cur][i]].op == Inst::Op::Match) return true;
  }
  return false;
}

// For a program of at most 64 instructions: the state sets as bit masks, with the states
// that each instruction leads to without consuming a character worked out beforehand.
constexpr std::size_t kSmallProgram = 64;

// For each instruction, the mask of reading instructions and Match reachable from it through Split
// and Jump edges. It needs at most 64 instructions, so each index fits one bit and the 64-entry
// stack, with every index pushed once.
std::vector<std::uint64_t> closures_of(const std::vector<Inst>& code) {
  std::vector<std::uint64_t> closures(code.size(), 0);
  for (std::size_t start = 0; start < code.size(); ++start) {
    std::uint64_t seen = 0, result = 0;
    std::uint16_t stack[kSmallProgram];
    std::size_t top = 0;
    stack[top++] = static_cast<std::uint16_t>(start);
    seen |= std::uint64_t{1} << start;
    while (top > 0) {
      const Inst& inst = code[stack[--top]];
      const std::size_t pc = static_cast<std::size_t>(&inst - code.data());
      auto push = [&](std::size_t next) {
        if (!(seen & (std::uint64_t{1} << next))) {
          seen |= std::uint64_t{1} << next;
          stack[top++] = static_cast<std::uint16_t>(next);
        }
      };
      if (inst.op == Inst::Op::Split) {
        push(inst.x);
        push(inst.y);
      } else if (inst.op == Inst::Op::Jump) {
        push(inst.x);
      } else {
        result |= std::uint64_t{1} << pc;
      }
    }
    closures[start] = result;
  }
  return closures;
}

bool run_small_program(const std::vector<Inst>& code, const std::vector<std::uint64_t>& closures,
                       std::uint64_t match_mask, std::string_view text) {
  std::uint64_t current = closures[0];
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    std::uint64_t next = 0;
    for (std::uint64_t rest = current; rest != 0; rest &= rest - 1) {
      const auto pc = static_cast<std::size_t>(__builtin_ctzll(rest));
      // An instruction that reads the byte leads to the closure of the instruction after it.
      if (code[pc].steps_over(c)) next |= closures[pc + 1];
    }
    current = next;
    if (current == 0) return false;
  }
  // `match_mask` holds only the bit of the last instruction, which `compile_component` always
  // emits as Match.
  return (current & match_mask) != 0;
}

// ".*" of a regular expression stops at line ends (which parsed addresses never hold).
bool has_newline(std::string_view text) {
  if (text.empty()) return false;  // its data() may be null
  return std::memchr(text.data(), '\n', text.size()) != nullptr ||
         std::memchr(text.data(), '\r', text.size()) != nullptr;
}

}  // namespace

bool Component::matches(std::string_view text) const {
  switch (kind) {
    case Kind::AnyText:
      return !has_newline(text);
    case Kind::Literal:
      return text == literal;
    case Kind::Prefixed:
      if (!text.starts_with(literal)) return false;
      text.remove_prefix(literal.size());
      // With literal "/app", prefix "/" and `bare` set, "/app" and "/app/x" match, but "/appx"
      // does not.
      if (text.empty() && bare) return true;
      return text.starts_with(prefix) && !has_newline(text.substr(prefix.size()));
    case Kind::Automaton:
      return closures.empty() ? run_program(code, text) : run_small_program(code, closures, match_mask, text);
  }
  return false;
}

Result<Component> compile_component(std::string_view input, Encoder encode, Options options) {
  auto tokens = tokenize(input, Policy::Strict);
  if (!tokens) return make_error("pattern component " + quoted(input) + ": " + tokens.error().message);
  auto parts = parse_pattern_parts(input, std::move(*tokens), encode, options);
  if (!parts) return parts.error();

  Component component;
  // A lone full wildcard with no prefix, no suffix and no OneOrMore is any text without a line
  // end. "*" takes this path.
  if (parts->size() == 1 && (*parts)[0].type == PartType::FullWildcard && (*parts)[0].prefix.empty() &&
      (*parts)[0].suffix.empty() && (*parts)[0].modifier != Modifier::OneOrMore) {
    component.kind = Component::Kind::AnyText;  // "*": any text
    return component;
  }
  bool literal = true;
  // Only fixed parts without modifiers make a literal, which is their values joined.
  for (const auto& part : *parts) literal = literal && part.type == PartType::Fixed && part.modifier == Modifier::None;
  if (literal) {
    component.kind = Component::Kind::Literal;
    for (const auto& part : *parts) component.literal += part.value;
    return component;
  }
  // Fixed text and then one full wildcard with no suffix, as in "/**" or "/app/*": any
  // repetition of "prefix, any run" is itself a prefix and any run.
  const bool leading_fixed = parts->size() == 2 && (*parts)[0].type == PartType::Fixed &&
                             (*parts)[0].modifier == Modifier::None;
  if (parts->size() == 1 || leading_fixed) {
    const Part& last = parts->back();
    if (last.type == PartType::FullWildcard && last.suffix.empty()) {
      component.kind = Component::Kind::Prefixed;
      component.literal = leading_fixed ? (*parts)[0].value : "";
      component.prefix = last.prefix;
      component.bare = last.modifier == Modifier::Optional || last.modifier == Modifier::ZeroOrMore;
      return component;
    }
  }

  Program program;
  for (const auto& part : *parts) {
    if (part.type == PartType::Fixed) {
      program.quantified(part.modifier, [&] { program.literal(part.value); });
      continue;
    }
    // A plain part is a bare wildcard with no prefix or suffix around it.
    const bool plain = part.prefix.empty() && part.suffix.empty();
    if (plain) {
      program.quantified(part.modifier, [&] { program.wildcard(part.type, options); });
    } else if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
      program.quantified(part.modifier, [&] {
        program.literal(part.prefix);
        program.wildcard(part.type, options);
        program.literal(part.suffix);
      });
    } else {
      // prefix, the wildcard, then any number of (suffix, prefix, wildcard), then suffix;
      // all of it optional for "*".
      const Modifier outer = part.modifier == Modifier::ZeroOrMore ? Modifier::Optional : Modifier::None;
      // With prefix "/" and a one-or-more segment wildcard, "/a/b" is read as prefix "/", wildcard
      // "a", one repetition of (suffix "", prefix "/", wildcard "b"), then suffix "".
      program.quantified(outer, [&] {
        program.literal(part.prefix);
        program.wildcard(part.type, options);
        program.quantified(Modifier::ZeroOrMore, [&] {
          program.literal(part.suffix);
          program.literal(part.prefix);
          program.wildcard(part.type, options);
        });
        program.literal(part.suffix);
      });
    }
  }
  // Match must be the last instruction: `match_mask` is built from this position.
  program.emit({Inst::Op::Match});
  // The check comes after Match, so a Match dropped at the cap is also caught.
  if (program.too_long) {
    return make_error("pattern component " + quoted(input) + " is too long to be matched");
  }
  component.kind = Component::Kind::Automaton;
  component.code = std::move(program.code);
  // Every program ends with Match, so it has at least one instruction. A program of up to 64
  // instructions therefore gets a non-empty `closures`, which makes `matches` choose the bit-mask
  // runner.
  if (component.code.size() <= kSmallProgram) {
    component.closures = closures_of(component.code);
    component.match_mask = std::uint64_t{1} << (component.code.size() - 1);
  }
  return component;
}

}  // namespace url_pattern
}  // namespace ostrel
