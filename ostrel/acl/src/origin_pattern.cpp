// URL patterns in the constructor-string form of the WHATWG URL Pattern standard.
//
// The text is split into its eight components by the standard's constructor-string parser,
// each component is parsed into parts (fixed text, named groups, wildcards, "{...}" groups
// and their modifiers), and the parts are compiled into a small automaton that is run over
// the matching component of a parsed page address. The automaton is simulated breadth-first,
// so a match costs time in proportion to the component's length whatever the pattern, and it
// needs no memory beyond the stack.
//
// Left out: custom regular-expression groups such as "(\\d+)" (only the two that spell a
// wildcard, "(.*)" and the segment wildcard, are accepted) and non-ASCII group names. A
// pattern that uses them fails to compile with an error that says so.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/acl.hpp"
#include "ostrel/url_canon.hpp"

namespace ostrel {
namespace {

// ---------------------------------------------------------------------------------------
// Tokenizer

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
  TokenType type;
  std::size_t index;  // byte offset of the token in the input
  std::string_view value;
};

enum class Policy { Strict, Lenient };

// Length in bytes of the UTF-8 sequence at `i`, or 0 when it is not well formed.
std::size_t code_point_length(std::string_view s, std::size_t i) {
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

bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
}
bool is_name_part(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

Result<std::vector<Token>> tokenize(std::string_view input, Policy policy) {
  std::vector<Token> tokens;
  const std::size_t n = input.size();
  std::size_t index = 0;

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
        if (b >= 0x80) {
          return make_error("group names other than ASCII are not supported, at byte " +
                            std::to_string(name_pos) + " of " + quoted(input));
        }
        if (!(name_pos == name_start ? is_name_start(b) : is_name_part(b))) break;
        ++name_pos;
      }
      if (name_pos <= name_start) {
        if (auto e = error(name_start, index, "a group name is missing")) return *e;
        continue;
      }
      add(TokenType::Name, name_pos, name_start, name_pos - name_start);
    } else if (len == 1 && c == '(') {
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
  add(TokenType::End, index, index, 0);
  return tokens;
}

// ---------------------------------------------------------------------------------------
// Pattern strings: parts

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
constexpr Options kDefaultOptions{};
constexpr Options kHostnameOptions{'.', 0};
constexpr Options kPathnameOptions{'/', '/'};

using Encoder = Result<std::string> (*)(std::string_view);

std::string escape_regexp(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::strchr(".+*?^${}()[]|/\\", c) != nullptr && c != '\0') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

class PatternParser {
 public:
  PatternParser(std::string_view input, std::vector<Token> tokens, Encoder encode, Options options)
      : input_(input), tokens_(std::move(tokens)), encode_(encode), options_(options) {
    const std::string delimiter = options.delimiter ? std::string(1, options.delimiter) : "";
    segment_wildcard_regexp_ = "[^" + escape_regexp(delimiter) + "]+?";
  }

  Result<std::vector<Part>> parse() {
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? std::string(char_token->value) : "";
        if (!prefix.empty() && !(options_.prefix && prefix.size() == 1 && prefix[0] == options_.prefix)) {
          pending_ += prefix;
          prefix.clear();
        }
        if (auto r = flush_pending(); !r) return r.error();
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r) {
          return r.error();
        }
        continue;
      }
      const Token* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (try_consume(TokenType::Open)) {
        const std::string prefix = consume_text();
        const Token* name = try_consume(TokenType::Name);
        const Token* regexp = try_consume_regexp_or_wildcard(name);
        const std::string suffix = consume_text();
        if (!try_consume(TokenType::Close)) return failure("a `{` group is not closed");
        const Token* modifier = try_consume_modifier();
        if (auto r = add_part(prefix, name, regexp, suffix, modifier); !r) return r.error();
        continue;
      }
      if (auto r = flush_pending(); !r) return r.error();
      if (!try_consume(TokenType::End)) return failure("unexpected `" + current_text() + "`");
    }
    return std::move(parts_);
  }

 private:
  Error failure(const std::string& what) const {
    return make_error("pattern component " + quoted(input_) + ": " + what);
  }
  std::string current_text() const {
    return index_ < tokens_.size() ? std::string(tokens_[index_].value) : std::string();
  }

  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  std::string consume_text() {
    std::string out;
    for (;;) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) return out;
      out += t->value;
    }
  }

  Result<void> flush_pending() {
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    if (!encoded) return failure(encoded.error().message);
    pending_.clear();
    Part part;
    part.value = std::move(*encoded);
    parts_.push_back(std::move(part));
    return {};
  }

  Result<void> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                        const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      modifier = modifier_token->value == "?"   ? Modifier::Optional
                 : modifier_token->value == "*" ? Modifier::ZeroOrMore
                                                : Modifier::OneOrMore;
    }
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r) return r;
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return failure(encoded.error().message);
      Part part;
      part.value = std::move(*encoded);
      part.modifier = modifier;
      parts_.push_back(std::move(part));
      return {};
    }
    std::string regexp;
    if (!regexp_or_wildcard) {
      regexp = segment_wildcard_regexp_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp = ".*";
    } else {
      regexp = std::string(regexp_or_wildcard->value);
    }
    Part part;
    if (regexp == segment_wildcard_regexp_) {
      part.type = PartType::SegmentWildcard;
    } else if (regexp == ".*") {
      part.type = PartType::FullWildcard;
    } else {
      return failure("regular-expression groups such as `(" + regexp + ")` are not supported");
    }
    if (name_token) {
      part.name = std::string(name_token->value);
    } else {
      part.name = std::to_string(next_numeric_name_++);
    }
    for (const auto& existing : parts_) {
      if (existing.name == part.name && existing.type != PartType::Fixed) {
        return failure("the group name `" + part.name + "` is used twice");
      }
    }
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return failure(encoded_prefix.error().message);
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return failure(encoded_suffix.error().message);
    part.prefix = std::move(*encoded_prefix);
    part.suffix = std::move(*encoded_suffix);
    part.modifier = modifier;
    parts_.push_back(std::move(part));
    return {};
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  Encoder encode_;
  Options options_;
  std::string segment_wildcard_regexp_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  unsigned next_numeric_name_ = 0;
};

// ---------------------------------------------------------------------------------------
// Components: parts compiled into an automaton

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

constexpr std::size_t kMaxProgram = 1024;

class Program {
 public:
  std::vector<Inst> code;
  bool too_long = false;

  std::size_t pc() const { return code.size(); }
  std::size_t emit(Inst inst) {
    if (code.size() >= kMaxProgram) {
      too_long = true;
      return code.size() - 1;
    }
    code.push_back(inst);
    return code.size() - 1;
  }
  void literal(std::string_view text) {
    for (const char c : text) emit({Inst::Op::Byte, static_cast<unsigned char>(c)});
  }
  // The wildcard of a part: one or more characters other than the delimiter, or any run.
  void wildcard(PartType type, Options options) {
    if (type == PartType::SegmentWildcard) {
      const std::size_t start = pc();
      if (options.delimiter) {
        emit({Inst::Op::NotByte, static_cast<unsigned char>(options.delimiter)});
      } else {
        emit({Inst::Op::Any});
      }
      emit({Inst::Op::Split, 0, static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(pc() + 1)});
    } else {
      const std::size_t split = emit({Inst::Op::Split});
      emit({Inst::Op::AnyButNewline});
      emit({Inst::Op::Jump, 0, static_cast<std::uint16_t>(split)});
      patch(split, split + 1, pc());
    }
  }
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
    if (counts[cur] == 0) return false;
  }
  for (std::size_t i = 0; i < counts[cur]; ++i) {
    if (code[lists[cur][i]].op == Inst::Op::Match) return true;
  }
  return false;
}

// For a program of at most 64 instructions: the state sets as bit masks, with the states
// that each instruction leads to without consuming a character worked out beforehand.
constexpr std::size_t kSmallProgram = 64;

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
      if (code[pc].steps_over(c)) next |= closures[pc + 1];
    }
    current = next;
    if (current == 0) return false;
  }
  return (current & match_mask) != 0;
}

// ".*" of a regular expression stops at line ends (which parsed addresses never hold).
bool has_newline(std::string_view text) {
  if (text.empty()) return false;  // its data() may be null
  return std::memchr(text.data(), '\n', text.size()) != nullptr ||
         std::memchr(text.data(), '\r', text.size()) != nullptr;
}

struct Component {
  enum class Kind : std::uint8_t { AnyText, Literal, Prefixed, Automaton };
  Kind kind = Kind::AnyText;
  std::string literal;  // Literal: the whole text; Prefixed: what the text starts with
  std::string prefix;   // Prefixed: what follows the literal before the wildcard's run
  bool bare = false;    // Prefixed: the literal alone matches too
  std::vector<Inst> code;
  std::vector<std::uint64_t> closures;  // for small programs
  std::uint64_t match_mask = 0;

  bool matches(std::string_view text) const {
    switch (kind) {
      case Kind::AnyText:
        return !has_newline(text);
      case Kind::Literal:
        return text == literal;
      case Kind::Prefixed:
        if (!text.starts_with(literal)) return false;
        text.remove_prefix(literal.size());
        if (text.empty() && bare) return true;
        return text.starts_with(prefix) && !has_newline(text.substr(prefix.size()));
      case Kind::Automaton:
        return closures.empty() ? run_program(code, text) : run_small_program(code, closures, match_mask, text);
    }
    return false;
  }
};

Result<Component> compile_component(std::string_view input, Encoder encode, Options options) {
  auto tokens = tokenize(input, Policy::Strict);
  if (!tokens) return make_error("pattern component " + quoted(input) + ": " + tokens.error().message);
  auto parts = PatternParser(input, std::move(*tokens), encode, options).parse();
  if (!parts) return parts.error();

  Component component;
  if (parts->size() == 1 && (*parts)[0].type == PartType::FullWildcard && (*parts)[0].prefix.empty() &&
      (*parts)[0].suffix.empty() && (*parts)[0].modifier != Modifier::OneOrMore) {
    component.kind = Component::Kind::AnyText;  // "*": any text
    return component;
  }
  bool literal = true;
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
  program.emit({Inst::Op::Match});
  if (program.too_long) {
    return make_error("pattern component " + quoted(input) + " is too long to be matched");
  }
  component.kind = Component::Kind::Automaton;
  component.code = std::move(program.code);
  if (component.code.size() <= kSmallProgram) {
    component.closures = closures_of(component.code);
    component.match_mask = std::uint64_t{1} << (component.code.size() - 1);
  }
  return component;
}

// ---------------------------------------------------------------------------------------
// Canonicalisation of the fixed texts of each component

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return make_error("`" + std::string(value) + "` is not a valid scheme");
    out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
  }
  return out;
}

Result<std::string> canonicalize_userinfo(std::string_view value) {
  return url_percent_encode(value, PercentEncodeSet::Userinfo);
}

Result<std::string> canonicalize_host(std::string_view value, bool special) {
  if (value.empty()) return std::string();
  // Characters that would end the host part of an address cannot be part of a host pattern.
  if (value.find_first_of(std::string_view("/?#\\:@\0", 7)) != std::string_view::npos) {
    return make_error("`" + std::string(value) + "` is not a valid host");
  }
  auto host = url_host_parse(value, special);
  if (!host) return make_error("`" + std::string(value) + "` is not a valid host");
  return std::move(*host);
}

// A whole host with no wildcard: canonicalised as an address's host is, so "0x7f.1" stands
// for "127.0.0.1" and "[0:0::1]" for "[::1]".
Result<std::string> canonicalize_whole_host(std::string_view value, bool special) {
  if (!value.empty() && value.front() == '[') {
    auto host = url_host_parse(value, special);
    if (!host) return make_error("`" + std::string(value) + "` is not a valid IPv6 host");
    return std::move(*host);
  }
  return canonicalize_host(value, special);
}

// The fixed pieces of a host that also holds wildcards are compared as text: a piece is no
// host of its own, and reading one as such would turn "192.168.10." into an IPv4 address.
// Domains are lower case and ASCII once parsed, so a piece is lower-cased, and a piece that
// is not ASCII could never match (it must be written in its "xn--" form).
Result<std::string> canonicalize_special_host_piece(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      return make_error("`" + std::string(value) +
                        "`: beside a wildcard, a host is written in ASCII (IDNA labels as `xn--`)");
    }
    if (b <= 0x20 || b == 0x7F || std::strchr("#%/:<>?@[\\]^|", c) != nullptr) {
      return make_error("`" + std::string(value) + "` is not a valid host");
    }
    out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
  }
  return out;
}

// Hosts of other schemes keep their case and are percent-encoded, piece by piece alike.
Result<std::string> canonicalize_opaque_host_piece(std::string_view value) {
  for (const char c : value) {
    if (c == '\0' || std::strchr("\t\n\r #/:<>?@[\\]^|", c) != nullptr) {
      return make_error("`" + std::string(value) + "` is not a valid host");
    }
  }
  return url_percent_encode(value, PercentEncodeSet::C0Control);
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') {
      return make_error("`" + std::string(value) + "` is not a valid IPv6 host");
    }
    out.push_back(static_cast<char>((c >= 'A' && c <= 'F') ? c - 'A' + 'a' : c));
  }
  return out;
}

Result<std::string> canonicalize_port(std::string_view value) {
  if (value.empty()) return std::string();
  unsigned long port = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return make_error("`" + std::string(value) + "` is not a valid port");
    port = port * 10 + static_cast<unsigned long>(c - '0');
    if (port > 65535) return make_error("`" + std::string(value) + "` is not a valid port");
  }
  return std::to_string(port);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  const std::string modified = leading_slash ? std::string(value) : "/-" + std::string(value);
  std::string path = url_path_canonicalize(modified);
  if (!leading_slash) path.erase(0, std::min<std::size_t>(2, path.size()));
  return path;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  return url_percent_encode(value, PercentEncodeSet::C0Control);
}

Result<std::string> canonicalize_search(std::string_view value) {
  return url_percent_encode(value, PercentEncodeSet::SpecialQuery);
}

Result<std::string> canonicalize_hash(std::string_view value) {
  return url_percent_encode(value, PercentEncodeSet::Fragment);
}

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

bool matches_a_special_scheme(const Component& protocol) {
  for (const auto scheme : kSpecialSchemes) {
    if (protocol.matches(scheme)) return true;
  }
  return false;
}

bool hostname_pattern_is_ipv6(std::string_view value) {
  if (value.size() < 2) return false;
  return value[0] == '[' || ((value[0] == '{' || value[0] == '\\') && value[1] == '[');
}

// In an IPv6 host the colons between "[" and "]" are the address's own, not group names:
// "[::1]" reads as "[\:\:1]".
std::string escape_ipv6_colons(std::string_view value) {
  std::string out;
  int depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool escaped = c == '\\' && i + 1 < value.size();
    const char shown = escaped ? value[i + 1] : c;
    if (shown == '[') ++depth;
    if (shown == ']' && depth > 0) --depth;
    if (escaped) {
      out += value.substr(i, 2);
      ++i;
      continue;
    }
    if (c == ':' && depth > 0) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Result<std::string> keep_text(std::string_view value) { return std::string(value); }

Result<Component> compile_hostname(std::string_view text, bool special) {
  const bool ipv6 = hostname_pattern_is_ipv6(text);
  const std::string input = ipv6 ? escape_ipv6_colons(text) : std::string(text);
  auto whole = compile_component(input, keep_text, kHostnameOptions);
  if (!whole) return whole.error();
  if (whole->kind == Component::Kind::Literal) {
    auto host = canonicalize_whole_host(whole->literal, special);
    if (!host) return make_error("pattern component " + quoted(text) + ": " + host.error().message);
    whole->literal = std::move(*host);
    return whole;
  }
  const Encoder piece = ipv6      ? canonicalize_ipv6_hostname
                        : special ? canonicalize_special_host_piece
                                  : canonicalize_opaque_host_piece;
  return compile_component(input, piece, kHostnameOptions);
}

// ---------------------------------------------------------------------------------------
// The constructor string

enum ComponentIndex { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash, kComponentCount };
constexpr std::array<const char*, kComponentCount> kComponentNames = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

using ComponentTexts = std::array<std::optional<std::string>, kComponentCount>;

class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  Result<ComponentTexts> parse() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      const Token& token = tokens_[token_index_];
      if (token.type == TokenType::End) {
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      if (token.type == TokenType::Open) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (token.type == TokenType::Close) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          if (is_char(token_index_, ':')) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_char(token_index_, ':')) {
            auto special = protocol_matches_special_scheme();
            if (!special) return special.error();
            protocol_is_special_ = *special;
            State next = State::Pathname;
            std::size_t skip = 1;
            if (is_char(token_index_ + 1, '/') && is_char(token_index_ + 2, '/')) {
              next = State::Authority;
              skip = 3;
            } else if (protocol_is_special_) {
              next = State::Authority;
            }
            change_state(next, skip);
          }
          break;
        case State::Authority:
          if (is_char(token_index_, '@')) {
            rewind_and_set_state(State::Username);
          } else if (is_char(token_index_, '/') || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_char(token_index_, ':')) {
            change_state(State::Password, 1);
          } else if (is_char(token_index_, '@')) {
            change_state(State::Hostname, 1);
          }
          break;
        case State::Password:
          if (is_char(token_index_, '@')) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          if (is_char(token_index_, '[')) {
            ++ipv6_bracket_depth_;
          } else if (is_char(token_index_, ']')) {
            --ipv6_bracket_depth_;
          } else if (is_char(token_index_, ':') && ipv6_bracket_depth_ == 0) {
            change_state(State::Port, 1);
          } else if (is_char(token_index_, '/')) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Port:
          if (is_char(token_index_, '/')) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Pathname:
          if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      token_index_ += token_increment_;
    }
    if (result_[kHostname] && !result_[kPort]) result_[kPort] = "";
    return result_;
  }

 private:
  enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

  static int component_of(State state) {
    switch (state) {
      case State::Protocol: return kProtocol;
      case State::Username: return kUsername;
      case State::Password: return kPassword;
      case State::Hostname: return kHostname;
      case State::Port: return kPort;
      case State::Pathname: return kPathname;
      case State::Search: return kSearch;
      case State::Hash: return kHash;
      default: return -1;
    }
  }

  const Token& safe_token(std::size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  bool is_char(std::size_t index, char value) const {
    const Token& token = safe_token(index);
    if (token.value.size() != 1 || token.value[0] != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }
  bool is_search_prefix() const {
    if (is_char(token_index_, '?')) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return !(previous.type == TokenType::Name || previous.type == TokenType::Regexp ||
             previous.type == TokenType::Close || previous.type == TokenType::Asterisk);
  }
  bool is_hash_prefix() const { return is_char(token_index_, '#'); }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }
  std::string make_component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[token_index_].index;
    return std::string(input_.substr(start, end - start));
  }
  void change_state(State state, std::size_t skip) {
    if (const int c = component_of(state_); c >= 0) result_[static_cast<std::size_t>(c)] = make_component_string();
    if (state_ != State::Init && state != State::Done) {
      const bool before_host = state_ == State::Protocol || state_ == State::Authority ||
                               state_ == State::Username || state_ == State::Password;
      const bool before_path = before_host || state_ == State::Hostname || state_ == State::Port;
      if (before_host &&
          (state == State::Port || state == State::Pathname || state == State::Search || state == State::Hash) &&
          !result_[kHostname]) {
        result_[kHostname] = "";
      }
      if (before_path && (state == State::Search || state == State::Hash) && !result_[kPathname]) {
        result_[kPathname] = protocol_is_special_ ? "/" : "";
      }
      if ((before_path || state_ == State::Pathname) && state == State::Hash && !result_[kSearch]) {
        result_[kSearch] = "";
      }
    }
    state_ = state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }
  Result<bool> protocol_matches_special_scheme() {
    auto protocol = compile_component(make_component_string(), canonicalize_protocol, kDefaultOptions);
    if (!protocol) return protocol.error();
    return matches_a_special_scheme(*protocol);
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  ComponentTexts result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  int group_depth_ = 0;
  int ipv6_bracket_depth_ = 0;
  bool protocol_is_special_ = false;
  State state_ = State::Init;
};

}  // namespace

class OriginPattern {
 public:
  std::array<Component, kComponentCount> components;
};

Result<OriginPatternRef> origin_pattern_compile(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return make_error("URL pattern " + quoted(text) + ": " + why);
  };
  auto tokens = tokenize(text, Policy::Lenient);
  if (!tokens) return fail(tokens.error().message);
  auto parsed = ConstructorStringParser(text, std::move(*tokens)).parse();
  if (!parsed) return fail(parsed.error().message);
  ComponentTexts init = std::move(*parsed);
  if (!init[kProtocol]) return fail("it names no scheme, and there is no base address to take one from");

  // What this program's grants leave out means "anything": no query and no fragment, and a
  // bare "/" path.
  if (!init[kSearch] || init[kSearch]->empty()) init[kSearch] = "*";
  if (!init[kHash] || init[kHash]->empty()) init[kHash] = "*";
  if (!init[kPathname] || init[kPathname]->empty() || *init[kPathname] == "/") init[kPathname] = "*";
  for (auto& component : init) {
    if (!component) component = "*";
  }
  for (const auto scheme : kSpecialSchemes) {
    const auto default_port = url_default_port(scheme);
    if (*init[kProtocol] == scheme && default_port && *init[kPort] == std::to_string(*default_port)) {
      init[kPort] = "";
    }
  }

  auto pattern = std::make_shared<OriginPattern>();
  auto compile = [&](ComponentIndex index, Encoder encode, Options options) -> Result<void> {
    auto component = compile_component(*init[index], encode, options);
    if (!component) return make_error(std::string(kComponentNames[index]) + ": " + component.error().message);
    pattern->components[index] = std::move(*component);
    return {};
  };
  if (auto r = compile(kProtocol, canonicalize_protocol, kDefaultOptions); !r) return fail(r.error().message);
  const bool special = matches_a_special_scheme(pattern->components[kProtocol]);
  if (auto r = compile(kUsername, canonicalize_userinfo, kDefaultOptions); !r) return fail(r.error().message);
  if (auto r = compile(kPassword, canonicalize_userinfo, kDefaultOptions); !r) return fail(r.error().message);
  auto hostname = compile_hostname(*init[kHostname], special);
  if (!hostname) return fail(std::string(kComponentNames[kHostname]) + ": " + hostname.error().message);
  pattern->components[kHostname] = std::move(*hostname);
  if (auto r = compile(kPort, canonicalize_port, kDefaultOptions); !r) return fail(r.error().message);
  if (auto r = special ? compile(kPathname, canonicalize_pathname, kPathnameOptions)
                       : compile(kPathname, canonicalize_opaque_pathname, kDefaultOptions);
      !r) {
    return fail(r.error().message);
  }
  if (auto r = compile(kSearch, canonicalize_search, kDefaultOptions); !r) return fail(r.error().message);
  if (auto r = compile(kHash, canonicalize_hash, kDefaultOptions); !r) return fail(r.error().message);
  return OriginPatternRef(std::move(pattern));
}

bool origin_pattern_matches(const OriginPattern& pattern, const Url& page) {
  const auto& c = pattern.components;
  char port_text[8];
  std::size_t port_length = 0;
  if (page.port) {
    port_length = static_cast<std::size_t>(std::to_chars(port_text, port_text + sizeof port_text, *page.port).ptr - port_text);
  }
  return c[kProtocol].matches(page.scheme) && c[kHostname].matches(page.host ? *page.host : std::string_view()) &&
         c[kPort].matches(std::string_view(port_text, port_length)) && c[kUsername].matches(page.username) &&
         c[kPassword].matches(page.password) && c[kPathname].matches(page.path) &&
         c[kSearch].matches(page.query ? *page.query : std::string_view()) &&
         c[kHash].matches(page.fragment ? *page.fragment : std::string_view());
}

}  // namespace ostrel
