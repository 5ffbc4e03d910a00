// Pattern strings: the tokens of one component read into its parts, "{...}" groups and
// modifiers included.

#include "pattern_parts.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {
namespace url_pattern {
namespace {

// Puts a backslash before each regular-expression special character. The `c != '\0'` test is
// needed because `std::strchr` also finds the set's terminating null. For example, the pathname
// delimiter '/' comes out as "\/".
std::string escape_regexp(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::strchr(".+*?^${}()[]|/\\", c) != nullptr && c != '\0') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Walks the tokens once through `index_`, gathering adjacent fixed text in `pending_` so that it
// becomes a single Fixed part. A group, or the end of input, flushes that text first. The parts
// keep the order of the pattern.
class PatternParser {
 public:
  PatternParser(std::string_view input, std::vector<Token> tokens, Encoder encode, Options options)
      : input_(input), tokens_(std::move(tokens)), encode_(encode), options_(options) {
    // Builds the text that a bare name expands to. With '.' it is "[^\.]+?" and with '/' it is
    // "[^\/]+?". With no delimiter it is "[^]+?". The string is only ever compared against, never
    // run.
    const std::string delimiter = options.delimiter ? std::string(1, options.delimiter) : "";
    segment_wildcard_regexp_ = "[^" + escape_regexp(delimiter) + "]+?";
  }

  // Each pass tries a Char, then a Name, then a Regexp or wildcard. That Char becomes the group's
  // prefix only when it is the single prefix character in the options. Otherwise it joins the
  // pending text. With the pathname options, "/:id" gives one group named "id" with prefix "/".
  // With the hostname options, "a:b" gives a Fixed "a" and then a group with no prefix.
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
      // Anything left here must be End. A stray modifier or a `}` with no `{` is reported with its
      // own text.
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

  // The returned pointers stay valid because `tokens_` is never resized after construction.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // An asterisk counts as a wildcard only when no name came before it. After a name it is left for
  // `try_consume_modifier`. So ":a*" is a segment wildcard with ZeroOrMore, while a lone "*" is a
  // full wildcard.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  // Escaped characters join the text without their backslash, because an EscapedChar token's value
  // holds only the character that follows it.
  std::string consume_text() {
    std::string out;
    for (;;) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) return out;
      out += t->value;
    }
  }

  // Passes all gathered fixed text through the encoder in one call, so canonicalisation sees the
  // whole run rather than single characters.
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
      // An OtherModifier holds only '+' or '?', so anything that is not "?" or "*" is "+".
      modifier = modifier_token->value == "?"   ? Modifier::Optional
                 : modifier_token->value == "*" ? Modifier::ZeroOrMore
                                                : Modifier::OneOrMore;
    }
    // A group of plain text with no modifier, such as "{abc}", merges into the surrounding fixed
    // text.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r) return r;
    // Text with a modifier, such as "{abc}?", becomes a Fixed part that carries the modifier. An
    // empty "{}?" adds nothing.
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
    // Only these two regular expressions are accepted. A written "(.*)" is a full wildcard too,
    // because its text equals ".*".
    if (regexp == segment_wildcard_regexp_) {
      part.type = PartType::SegmentWildcard;
    } else if (regexp == ".*") {
      part.type = PartType::FullWildcard;
    } else {
      return failure("regular-expression groups such as `(" + regexp + ")` are not supported");
    }
    // Unnamed groups are numbered "0", "1" and so on, in order, counting only the unnamed ones.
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
    // The prefix and suffix are encoded separately from the pending text, so each must be
    // canonical on its own.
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

}  // namespace

// `input` serves only for error messages; parsing uses the tokens alone.
Result<std::vector<Part>> parse_pattern_parts(std::string_view input, std::vector<Token> tokens, Encoder encode,
                                              Options options) {
  return PatternParser(input, std::move(tokens), encode, options).parse();
}

}  // namespace url_pattern
}  // namespace ostrel
