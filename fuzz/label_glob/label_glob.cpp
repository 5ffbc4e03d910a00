// Label globs against a plain reference: the input is a glob, a line break and a label. The
// reference reads the glob by its documented rules and matches by dynamic programming over
// code points; the glob must compile exactly when the reference reads it, and then match
// exactly the labels the reference does.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../fuzz_check.hpp"
#include "ostrel/acl.hpp"
#include "ostrel/utf8.hpp"

namespace {

// Code points of a text; a byte that starts no well-formed sequence is one of its own,
// U+DC00 + the byte.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  while (!text.empty()) {
    const ostrel::Utf8Step step = ostrel::utf8_next(text);
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (!step.valid) {
      out.push_back(0xDC00 + b0);
      text.remove_prefix(1);
      continue;
    }
    char32_t cp = step.length == 1 ? b0 : step.length == 2 ? (b0 & 0x1F) : step.length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < step.length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    out.push_back(cp);
    text.remove_prefix(step.length);
  }
  return out;
}

struct Item {
  enum class Kind { Char, AnyOne, AnyRun, Class } kind;
  char32_t cp = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool takes(char32_t c) const {
    if (kind == Kind::Char) return c == cp;
    if (kind == Kind::AnyOne) return true;
    bool in = false;
    for (const auto& [lo, hi] : ranges) in = in || (c >= lo && c <= hi);
    return in != negated;
  }
};

// "*" any run, "?" one code point, "[...]" a class ("[!...]" negated; a "]" first is a
// member; "a-z" a range unless the "-" comes right before the closing "]"). nullopt for a
// class that is not closed or a range that runs backwards.
std::optional<std::vector<Item>> read_glob(const std::vector<char32_t>& glob) {
  std::vector<Item> items;
  std::size_t i = 0;
  while (i < glob.size()) {
    const char32_t c = glob[i++];
    if (c == '*') {
      items.push_back(Item{Item::Kind::AnyRun, 0, false, {}});
    } else if (c == '?') {
      items.push_back(Item{Item::Kind::AnyOne, 0, false, {}});
    } else if (c == '[') {
      Item item{Item::Kind::Class, 0, false, {}};
      if (i < glob.size() && glob[i] == '!') {
        item.negated = true;
        ++i;
      }
      bool closed = false;
      for (bool first = true; i < glob.size(); first = false) {
        const char32_t lo = glob[i++];
        if (lo == ']' && !first) {
          closed = true;
          break;
        }
        char32_t hi = lo;
        if (i + 1 < glob.size() && glob[i] == '-' && glob[i + 1] != ']') {
          hi = glob[i + 1];
          i += 2;
          if (hi < lo) return std::nullopt;
        }
        item.ranges.emplace_back(lo, hi);
      }
      if (!closed) return std::nullopt;
      items.push_back(std::move(item));
    } else {
      items.push_back(Item{Item::Kind::Char, c, false, {}});
    }
  }
  return items;
}

bool reference_matches(const std::vector<Item>& items, const std::vector<char32_t>& label) {
  // can[j]: the items read so far match the first j code points of the label.
  std::vector<bool> can(label.size() + 1, false);
  can[0] = true;
  for (const Item& item : items) {
    std::vector<bool> next(label.size() + 1, false);
    if (item.kind == Item::Kind::AnyRun) {
      bool any = false;
      for (std::size_t j = 0; j <= label.size(); ++j) next[j] = any = any || can[j];
    } else {
      for (std::size_t j = 0; j < label.size(); ++j) next[j + 1] = can[j] && item.takes(label[j]);
    }
    can = std::move(next);
  }
  return can[label.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const std::size_t line_end = input.find('\n');
  const std::string_view glob = input.substr(0, line_end);
  const std::string_view label = line_end == std::string_view::npos ? "main" : input.substr(line_end + 1);

  const auto pattern = ostrel::label_pattern_compile(glob);
  const auto reference = read_glob(code_points(glob));
  fuzz::check(pattern.ok() == reference.has_value(), "compiles exactly when the reference reads it",
              std::string(glob) + (pattern ? "" : "\n  " + pattern.error().message));
  if (!pattern) return 0;
  fuzz::check(pattern->text() == glob, "keeps its text", glob);
  fuzz::check(pattern->matches(label) == reference_matches(*reference, code_points(label)),
              "matches as the reference does", std::string(glob) + "\n  " + std::string(label));
  return 0;
}
