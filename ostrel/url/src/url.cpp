// The basic URL parser for absolute URLs (no base URL), state by state as the URL Standard
// gives it, and the serialisation of the result.

#include "ostrel/url.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/url_canon.hpp"

namespace ostrel {
namespace {

// Sentinel that code_at returns for any position outside the input; it lies outside 0..255, the
// range a real byte takes, so each state can test for the end like any other character.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(int c) {
  return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
}

// Bytes below 0x20 or above 0x7E are encoded in every set. The sets then nest: Query inside
// SpecialQuery and Path, and Path inside Userinfo, so a byte encoded for a query is also encoded
// in a path or userinfo. For example, '?' is kept in a query but becomes %3F in a path.
bool in_encode_set(unsigned char c, PercentEncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::SpecialQuery:
      return in_encode_set(c, PercentEncodeSet::Query) || c == '\'';
    case PercentEncodeSet::Path:
      return in_encode_set(c, PercentEncodeSet::Query) || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    case PercentEncodeSet::Userinfo:
      // The range '[' to '^' covers '[', '\\', ']' and '^'.
      return in_encode_set(c, PercentEncodeSet::Path) || c == '/' || c == ':' || c == ';' ||
             c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  // Reached only for a value that is none of the enumerators; such a byte is encoded.
  return true;
}

// Appends one byte, either as it is or as '%' and two upper-case hex digits. For a space in the
// Fragment set, 0x20 >> 4 = 2 and 0x20 & 0xF = 0, which give "%20".
void encode_append(std::string& out, int c, PercentEncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  if (in_encode_set(byte, set)) {
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

// ASCII-only case-insensitive comparison, so "%2E" and "%2e" both count as an encoded dot.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The path buffer keeps a '%' sequence as written, so an encoded dot has to be recognised in its
// encoded form.
bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

// "C:" and "c|" both qualify; the normalized form needs ':'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// Parse result before serialisation. The path is kept as segments so that "." and ".." can act on
// it, unless opaque is set, in which case opaque_path holds the text after the scheme's colon. An
// absent host, query or fragment differs from an empty one, because href writes "//", "?" and "#"
// only when the member is present.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  bool opaque = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

enum class State {
  SchemeStart, Scheme, SpecialAuthoritySlashes, PathOrAuthority,
  SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment,
};

void shorten_path(Record& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path.front())) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// Runs the state machine over `input`, which has had its surrounding C0 controls and spaces
// and all its tabs and newlines removed. With `path_override` the run starts in the path
// start state and stops at the end of the input, as a state override does.
bool run_parser(const std::string& input, Record& url, bool path_override) {
  // With path_override the scheme, host and port come from the caller's Record.
  State state = path_override ? State::PathStart : State::SchemeStart;
  std::string buffer;
  // at_sign_seen and password_token_seen carry userinfo state across several '@' characters;
  // inside_brackets keeps a ':' inside [...] from being read as the port separator.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t p = 0;
  auto code_at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  auto remaining_starts_with = [&](char c) { return code_at(p + 1) == c; };

  // Each pass handles the character at p. A state that steps p back makes the next state see the
  // same character again, because the ++p below brings p back. The end is handled as kEof at p ==
  // n; it is handled again only if a state steps back from it.
  for (;;) {
    const int c = code_at(p);
    // Recomputed on every pass, because url.scheme is set only when the ':' is reached.
    const bool special = url_scheme_is_special(url.scheme);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          return false;  // no scheme, and there is no base URL to be relative to
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          // The moved-from buffer has unspecified contents, so clear() is needed to give the next
          // state an empty buffer.
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url_scheme_is_special(url.scheme)) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // Without a '/' after the colon, the rest is one opaque string; for example,
            // "mailto:a@b" keeps "a@b".
            url.opaque = true;
            state = State::OpaquePath;
          }
        } else {
          return false;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Both slashes are consumed here. If either is missing, --p lets the next state reread c,
        // and that state skips any run of '/' or '\\'.
        if (c == '/' && remaining_starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_append(password_token_seen ? url.password : url.username,
                          static_cast<unsigned char>(b), PercentEncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return false;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return false;
          auto host = url_host_parse(buffer, special);
          if (!host) return false;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // Steps back so that PathStart sees the delimiter.
          --p;
          // A special URL must have a host; a non-special one passes even an empty buffer to
          // url_host_parse.
          if (special && buffer.empty()) return false;
          auto host = url_host_parse(buffer, special);
          if (!host) return false;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            unsigned long value = 0;
            for (const char d : buffer) {
              value = value * 10 + static_cast<unsigned long>(d - '0');
              if (value > 65535) return false;
            }
            const auto port = static_cast<std::uint16_t>(value);
            const auto default_port = url_default_port(url.scheme);
            if (default_port && *default_port == port) {
              url.port.reset();
            } else {
              url.port = port;
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return false;
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter is the path's first segment; the buffer carries it there.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = url_host_parse(buffer, true);
            if (!host) return false;
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        // For special schemes, one leading '/' or '\\' is consumed here; any other character is
        // reread in Path.
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!path_override && c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (!path_override && c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        } else if (path_override && !url.host) {
          url.path.emplace_back();
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (special && c == '\\');
        // With path_override, '?' and '#' do not end the path; they are encoded into it.
        if (c == kEof || slash || (!path_override && (c == '?' || c == '#'))) {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path is normalized, for example "C|" to "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          // Characters are encoded as they are buffered. '%' is not in the Path set, so a literal
          // "%2e" stays as three characters and is matched by is_single_dot.
          encode_append(buffer, c, PercentEncodeSet::Path);
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          // An opaque path encodes only control and non-ASCII bytes.
          encode_append(url.opaque_path, c, PercentEncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          // Special schemes also encode '\''.
          encode_append(*url.query, c,
                        special ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (c != kEof) encode_append(*url.fragment, c, PercentEncodeSet::Fragment);
        break;
    }
    // Stops after kEof at p == n has been handled.
    if (p >= n) break;
    ++p;
  }
  // Reached only through the break above; each failure returns false from inside the switch.
  return true;
}

// Counts the space and every C0 control, that is, each byte up to 0x20.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Tabs and newlines go everywhere; leading and trailing C0 controls and spaces only when a
// whole address is parsed.
std::string preprocess(std::string_view text, bool trim) {
  while (trim && !text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (trim && !text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (const char c : text) {
    // Tabs, LF and CR are removed even from the middle of the address.
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  return input;
}

// Each segment is preceded by '/', so the segments ["a", ""] give "/a/" and an empty list gives
// "".
std::string serialize_path(const Record& url) {
  if (url.opaque) return url.opaque_path;
  std::string out;
  for (const auto& segment : url.path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

}  // namespace

// file counts as special, so backslash separators and the special rules for an empty host apply to
// it as well.
bool url_scheme_is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Other schemes give nullopt, so a port written with them is never dropped as a default.
std::optional<std::uint16_t> url_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string url_percent_encode(std::string_view text, PercentEncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) encode_append(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string url_percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Used only on digits that is_hex accepted; lower-casing maps 'A' to 'F' to the values 10 to 15.
  auto hex = [](char c) {
    return is_digit(c) ? c - '0' : (ascii_lower(static_cast<unsigned char>(c)) - 'a' + 10);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" becomes the byte 4 * 16 + 1 = 65. A '%' without two hex digits after it is copied as
    // it is.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(static_cast<unsigned char>(text[i + 1])) &&
        is_hex(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string url_path_canonicalize(std::string_view text) {
  // The special scheme and the preset host make run_parser treat backslashes as separators and
  // consume one leading slash. The boolean result is not used.
  Record url;
  url.scheme = "https";
  url.host = "dummy.invalid";
  // The input is not trimmed, so leading or trailing spaces are encoded into the path. Traced,
  // "/a/./b\\c" gives "/a/b/c", and "/x?y" gives "/x%3Fy".
  run_parser(preprocess(text, false), url, true);
  return serialize_path(url);
}

std::optional<Url> url_parse(std::string_view text) {
  Record record;
  if (!run_parser(preprocess(text, true), record, false)) return std::nullopt;
  Url url;
  // Url holds the path as one string: the segments joined, or the opaque text.
  url.path = serialize_path(record);
  url.scheme = std::move(record.scheme);
  url.username = std::move(record.username);
  url.password = std::move(record.password);
  url.host = std::move(record.host);
  url.port = record.port;
  url.query = std::move(record.query);
  url.fragment = std::move(record.fragment);
  return url;
}

bool Url::special() const { return url_scheme_is_special(scheme); }

std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL's origin is the origin of the URL in its path, when that is http(s).
    auto inner = url_parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  // The port appears only when it was stored, that is, when it is not the scheme's default. file
  // and non-special schemes give "null".
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or("");
    // GCC 12.2 at -O3 reports -Wrestrict inside std::string's insert, inlined for "text" +
    // a temporary string: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    if (port) out += ":" + std::to_string(*port);
#pragma GCC diagnostic pop
    return out;
  }
  return "null";
}

std::string Url::href() const {
  std::string out = scheme + ":";
  // A present host, including the empty host of file URLs, makes href write the "//" authority
  // form.
  if (host) {
    out += "//";
    // '@' is written only when there is userinfo. A password without a username gives ":p@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    // GCC 12.2 at -O3 reports -Wrestrict inside std::string's insert, inlined for "text" +
    // a temporary string: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    if (port) out += ":" + std::to_string(*port);
#pragma GCC diagnostic pop
  } else if (path.starts_with("//")) {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace ostrel
