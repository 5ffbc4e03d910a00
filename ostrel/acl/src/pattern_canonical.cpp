// Canonicalisation of the fixed texts of each component, as an address's own parts are
// canonicalised, so that a pattern and a parsed address compare as text.

#include "pattern_canonical.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/url_canon.hpp"

namespace ostrel {
namespace url_pattern {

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

namespace {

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

}  // namespace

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

bool matches_a_special_scheme(const Component& protocol) {
  for (const auto scheme : kSpecialSchemes) {
    if (protocol.matches(scheme)) return true;
  }
  return false;
}

namespace {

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

}  // namespace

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

}  // namespace url_pattern
}  // namespace ostrel
