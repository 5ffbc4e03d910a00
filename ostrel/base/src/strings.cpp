/*
 * ASCII-only case helpers, a non-overlapping replace and a UTF-8-aware cut for echoing outside
 * text; none of them depends on the locale.
 */
#include "ostrel/strings.hpp"

#include <algorithm>

#include "ostrel/utf8.hpp"

namespace ostrel {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string string_replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without advancing, so the text comes back
  // unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Each search restarts after the previous match, so replacing "aa" by "b" in "aaa" gives "ba".
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::string echo_prefix(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t characters = 0; end < text.size(); ++characters) {
    // The cut happens only when a 65th character exists, so a text of exactly 64 characters comes
    // back whole, without "…".
    if (characters == kEchoCharacters) return std::string(text.substr(0, end)) + "…";
    end += utf8_next(text.substr(end)).length;
  }
  return std::string(text);
}

}  // namespace ostrel
