#pragma once
// The pieces of the URL parser that URL patterns need to canonicalise their fixed texts the
// way page addresses are canonicalised.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The percent-encode sets of the URL Standard.
enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Percent-encodes every byte of `text` that is in `set` (bytes above 0x7E always are).
std::string url_percent_encode(std::string_view text, PercentEncodeSet set);

// "%XX" sequences decoded to bytes; a "%" not followed by two hex digits stays as it is.
std::string url_percent_decode(std::string_view text);

// http, https, ws, wss, ftp and file.
bool url_scheme_is_special(std::string_view scheme);

// The host parser: the serialised host, or nullopt on failure. `special` selects domain
// parsing (IDNA, IPv4) over opaque-host parsing.
std::optional<std::string> url_host_parse(std::string_view input, bool special);

// The path of a special URL as the parser would serialise it when it starts parsing at
// `text` as a path ("/a/./b/../c" -> "/a/c"); "?" and "#" are path characters here.
std::string url_path_canonicalize(std::string_view text);

}  // namespace ostrel
