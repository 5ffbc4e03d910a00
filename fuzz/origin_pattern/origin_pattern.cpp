// URL patterns. The input is a pattern, a line break, and a page address. Any pattern
// compiles or fails with an error, and a compiled one is matched against the address.
// When the first line is itself an address of http(s), ws(s) or ftp, two patterns are made
// from its scheme, host and port, "scheme://host:port/**" and one with the host's first label
// a wildcard, and each must match the second address exactly when their verdicts say so.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../fuzz_check.hpp"
#include "ostrel/acl.hpp"
#include "ostrel/url.hpp"

namespace {

// The fixed text of a host, with the characters that mean something in a pattern escaped.
std::string pattern_text(std::string_view host) {
  std::string out;
  for (const char c : host) {
    if (std::string_view("*+?{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool matches(const std::string& pattern_source, const ostrel::Url& page) {
  auto pattern = ostrel::origin_pattern_compile(pattern_source);
  fuzz::check(pattern.ok(), "a pattern made from an address compiles",
              pattern_source + (pattern ? std::string() : "\n  " + pattern.error().message));
  return ostrel::origin_pattern_matches(**pattern, page);
}

void check_patterns_of(const ostrel::Url& source, const ostrel::Url& page) {
  if (!source.host || source.host->empty() || source.scheme == "file" || !source.special()) return;
  const std::string& host = *source.host;
  const std::string port = source.port ? ":" + std::to_string(*source.port) : "";
  const bool same_place = page.scheme == source.scheme && page.port == source.port;

  // An IPv6 host is written as it is, colons and all.
  const std::string fixed_host = host.front() == '[' ? host : pattern_text(host);
  const std::string exact = source.scheme + "://" + fixed_host + port + "/**";
  fuzz::check(matches(exact, page) == (same_place && page.host == source.host),
              "a pattern with a fixed host matches that host alone", exact + "\n  " + page.href());

  const std::size_t dot = host.find('.');
  if (host.front() == '[' || dot == std::string::npos || dot == 0) return;
  const std::string suffix = host.substr(dot);
  const std::string wild = source.scheme + "://*" + pattern_text(suffix) + port + "/**";
  const bool ends_so = page.host && page.host->ends_with(suffix);
  fuzz::check(matches(wild, page) == (same_place && ends_so),
              "a wildcard before fixed labels matches the hosts that end in them",
              wild + "\n  " + page.href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const std::size_t line_end = input.find('\n');
  const std::string_view first = input.substr(0, line_end);
  const std::string_view second =
      line_end == std::string_view::npos ? "http://192.168.10.20:3001/" : input.substr(line_end + 1);
  const auto page = ostrel::url_parse(second);

  auto pattern = ostrel::origin_pattern_compile(first);
  if (!pattern) {
    fuzz::check(!pattern.error().message.empty(), "a refused pattern says why", first);
  } else if (page) {
    (void)ostrel::origin_pattern_matches(**pattern, *page);
  }

  if (page) {
    if (const auto source = ostrel::url_parse(first)) check_patterns_of(*source, *page);
  }
  return 0;
}
