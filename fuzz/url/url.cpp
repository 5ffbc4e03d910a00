// The URL parser: whatever parses serialises to an address that parses back to the same
// URL, and its host and origin read back as themselves.

#include <cstddef>
#include <cstdint>
#include <string>

#include "../fuzz_check.hpp"
#include "ostrel/url.hpp"
#include "ostrel/url_canon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto url = ostrel::url_parse(fuzz::text_of(data, size));
  if (!url) return 0;
  const std::string href = url->href();

  const auto again = ostrel::url_parse(href);
  fuzz::check(again.has_value(), "the href parses", href);
  fuzz::check(*again == *url, "the href parses to the same URL", href);
  fuzz::check(again->href() == href, "the href of the href is the href", href);

  if (url->host && !url->host->empty()) {
    const auto host = ostrel::url_host_parse(*url->host, url->special());
    fuzz::check(host.has_value(), "the host parses as a host", *url->host);
    fuzz::check(*host == *url->host, "the host parses to itself", *url->host);
  }

  const std::string origin = url->origin();
  if (origin != "null") {
    const auto origin_url = ostrel::url_parse(origin);
    fuzz::check(origin_url.has_value(), "the origin parses", origin);
    fuzz::check(origin_url->origin() == origin, "the origin's origin is the origin", origin);
  }
  return 0;
}
