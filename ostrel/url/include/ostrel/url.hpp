#pragma once
// Absolute URLs parsed by the rules of the WHATWG URL Standard (no base URL).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as serialised
  std::string password;
  // Serialised: for special schemes an ASCII lower-case domain (non-ASCII ones through
  // IDNA), dotted IPv4 or "[v6]"; for other schemes the host as written, percent-encoded.
  // Empty for "file:///x"; absent when the address has no host ("javascript:...").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when empty or the scheme's default port
  std::string path;                   // serialised path ("/" for an empty special path)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;  // http, https, ws, wss, ftp, file
  // "scheme://host[:port]" for http(s)/ws(s)/ftp; "null" for opaque origins.
  std::string origin() const;
  std::string href() const;  // the serialisation

  bool operator==(const Url&) const = default;
};

// nullopt when the text is not a valid absolute URL.
std::optional<Url> url_parse(std::string_view text);

// The scheme's default port, if it has one (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> url_default_port(std::string_view scheme);

}  // namespace ostrel
