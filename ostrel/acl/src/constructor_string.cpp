// The constructor string: the state machine that finds where each component of a URL
// pattern's text begins and ends.

#include "constructor_string.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pattern_automaton.hpp"
#include "pattern_canonical.hpp"
#include "pattern_parts.hpp"

namespace ostrel {
namespace url_pattern {
namespace {

// Walks the token list once, with one state per URL component. `component_start_` marks the token
// where the current component began. `change_state` cuts the text from there to the current token
// into `result_`. `rewind` goes back to that mark so the same tokens are read again under a new
// state.
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  // Each pass assumes a step of one token. `rewind` and `change_state` set the step to zero, and
  // `change_state` moves the index by its own skip instead.
  Result<ComponentTexts> parse() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      const Token& token = tokens_[token_index_];
      if (token.type == TokenType::End) {
        // Reaching the end still in Init means no ':' was seen, so the input is relative. The
        // first token then decides the component: "?q" gives a search "q", "#h" gives a hash "h",
        // and anything else is read as a pathname.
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
        // An authority that reached the end without '@', '/', '?' or '#' is all hostname.
        // Reparsing it as Hostname lets the End token close it on the next pass.
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        // Moving to Done stores the text of the last component; `component_of(Done)` is -1, so
        // nothing more is stored.
        change_state(State::Done, 0);
        break;
      }
      // Tokens inside "{...}" never switch state, so a delimiter inside a group stays part of its
      // component. The closing token itself falls through to the switch, where `is_char` rejects
      // it because of its type.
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
          // A ':' seen from Init proves that the text so far is a protocol. Rewinding to the start
          // and reparsing as Protocol lets that same ':' close the protocol.
          if (is_char(token_index_, ':')) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_char(token_index_, ':')) {
            // Compiles the protocol text read so far, to learn whether it can match a special
            // scheme. A compile error ends the whole parse.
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
          // Authority only looks ahead. An '@' proves there is userinfo, so the authority is
          // reread from its start as a username. A '/', '?' or '#' met first means there is none,
          // so it is reread as a hostname.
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
          // Brackets are counted so that the colons in a literal such as "[::1]" are not taken as
          // the port separator.
          if (is_char(token_index_, '[')) {
            ++ipv6_bracket_depth_;
          } else if (is_char(token_index_, ']')) {
            --ipv6_bracket_depth_;
          } else if (is_char(token_index_, ':') && ipv6_bracket_depth_ == 0) {
            change_state(State::Port, 1);
          } else if (is_char(token_index_, '/')) {
            // A skip of 0 keeps the '/' as the first character of the pathname.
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
    // A pattern that names a hostname but no port gets an empty port rather than none.
    // `origin_pattern_compile` turns a missing port into "*", so this keeps such a pattern from
    // accepting any port.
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

  // An index past the end reads the last token, so lookahead such as `token_index_ + 2` never
  // leaves the vector.
  const Token& safe_token(std::size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  // Only plain, escaped or invalid character tokens count. A name, regexp or modifier token with
  // the same one-character value does not.
  bool is_char(std::size_t index, char value) const {
    const Token& token = safe_token(index);
    if (token.value.size() != 1 || token.value[0] != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }
  // A '?' that is not a character token is a modifier after a name, regexp, group close or
  // asterisk, as in ":id?". Anywhere else, or as the first token, it begins the search.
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
  // Uses the input offsets of the tokens, so escapes and group text are kept exactly as written.
  std::string make_component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[token_index_].index;
    return std::string(input_.substr(start, end - start));
  }
  void change_state(State state, std::size_t skip) {
    if (const int c = component_of(state_); c >= 0) result_[static_cast<std::size_t>(c)] = make_component_string();
    // Nothing precedes Init, and Done passes over no component, so neither fills defaults.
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
    // The new component starts after the skipped delimiter tokens. A step of zero keeps the loop
    // from passing over its first token.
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

Result<ComponentTexts> parse_constructor_string(std::string_view input, std::vector<Token> tokens) {
  return ConstructorStringParser(input, std::move(tokens)).parse();
}

}  // namespace url_pattern
}  // namespace ostrel
