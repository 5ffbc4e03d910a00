// Host parsing: domains (through IDNA), IPv4 in all its spellings, IPv6 and opaque hosts.

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/url_canon.hpp"

namespace ostrel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Callers check is_hex first; any other character would fall through to the upper-case branch.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Byte-wise, so the bytes of a non-ASCII character never match; '%' is allowed here, which lets
// opaque hosts keep percent escapes.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Adds controls, '%' and DEL, since domains are checked after percent-decoding and IDNA.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always gives at least one part; "a..b." gives "a", "", "b" and "", so empty parts show doubled
// or trailing dots.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// An IPv4 number part: decimal, octal with a leading "0", hex with "0x". Values past 2^32
// saturate, which is enough for every range check the parser makes.
std::optional<std::uint64_t> ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone and "0" followed by nothing past the prefix become empty input, which counts as
  // zero; e.g. "0x" gives 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    // Radix 8 still reads digits 0-9 so that 8 and 9 can be rejected by the digit >= radix check.
    radix = 8;
  }
  if (input.empty()) return 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (const char c : input) {
    int digit;
    if (radix == 16) {
      if (!is_hex(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_digit(c)) return std::nullopt;
      digit = c - '0';
      if (digit >= radix) return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Saturating at 2^40 prevents 64-bit overflow on long inputs while staying above every limit
    // ipv4_parse compares with, which is at most 2^32.
    if (value > kCap) value = kCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  // One trailing dot is dropped before the test; "example.com." is judged by "com", which fails
  // both tests, so it stays a domain.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (const char c : last) all_digits = all_digits && is_digit(c);
    // Fast path for decimal; otherwise "0x1f" or "07" count through ipv4_number, while "1a" does
    // not.
    if (all_digits) return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<std::uint32_t> ipv4_parse(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(ipv4);
}

std::string ipv4_serialize(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    // No dot after the last byte; each byte is written in decimal without padding.
    if (shift) out.push_back('.');
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> ipv6_parse(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Returns -1 past the end, so every look-ahead below needs no separate bounds check.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    // A leading "::" must be two colons; it starts compression at piece 1, so later pieces fill
    // from there and are moved to the end below.
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" is rejected.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The hex digits just read are re-read as the first decimal IPv4 number, and the address
      // must leave two pieces for it.
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A number starting with 0 cannot have further digits, so "01" is rejected.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A trailing single ":" is rejected.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // The pieces after the "::" are moved to the end. For "1::2" pieces are [1,2,0,...] with
    // compress 1; one swap gives [1,0,0,0,0,0,0,2].
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string ipv6_serialize(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // At i 0 both colons are written here; elsewhere the previous piece already wrote one.
      // [1,0,...,0] gives "[1::]" and all zeros give "[::]".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is always written, so a zero piece prints
      // "0".
      if (digit || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// UTS #46 processing as the URL Standard asks for it: non-transitional, bidi and joiner
// checks on, hyphen and DNS-length checks off, no STD3 rules.
const UIDNA* uts46() {
  // Opened once and shared; if opening fails it stays null and every domain needing IDNA fails.
  static const UIDNA* const instance = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &error);
    return U_SUCCESS(error) ? idna : nullptr;
  }();
  return instance;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII domains are only lower-cased, unless a label starts with "xn--": such a label must still
  // go through UTS #46 so an invalid one is rejected.
  if (ascii) {
    std::string lowered;
    lowered.reserve(domain.size());
    for (const char c : domain) lowered.push_back(ascii_lower(c));
    bool has_ace_label = false;
    for (const auto label : split_on_dots(lowered)) {
      has_ace_label = has_ace_label || label.starts_with("xn--");
    }
    if (!has_ace_label) return lowered;
  }
  const UIDNA* idna = uts46();
  // Guards the int32 size arguments below, including the four-fold output buffer.
  if (!idna || domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
    return std::nullopt;
  }
  std::string out(domain.size() * 4 + 64, '\0');
  UErrorCode error = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const std::int32_t length = uidna_nameToASCII_UTF8(
      idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
      static_cast<std::int32_t>(out.size()), &info, &error);
  // Error bits these checks report are ignored here; any other error bit, any ICU failure or an
  // empty result rejects the domain.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(error) || (info.errors & ~kIgnored) != 0 || length <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::optional<std::string> opaque_host_parse(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // '%' and other allowed bytes are kept; controls and bytes above 0x7E are percent-encoded.
  return url_percent_encode(input, PercentEncodeSet::C0Control);
}

}  // namespace

std::optional<std::string> url_host_parse(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" or a bracket that does not close at the end is rejected.
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = ipv6_parse(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return ipv6_serialize(*address);
  }
  if (!special) return opaque_host_parse(input);
  // Decoded before IDNA, so "%41.com" is handled as "A.com" and becomes "a.com".
  const std::string domain = url_percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  // An empty result is rejected even though IDNA may accept it.
  if (!ascii || ascii->empty()) return std::nullopt;
  for (const char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto address = ipv4_parse(*ascii);
    if (!address) return std::nullopt;
    return ipv4_serialize(*address);
  }
  return ascii;
}

}  // namespace ostrel
