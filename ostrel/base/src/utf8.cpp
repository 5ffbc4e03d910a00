/*
 * Decodes UTF-8 one sequence at a time by checking each continuation byte against a range.
 * utf8_valid walks the whole text with utf8_next and stops at the first ill-formed piece.
 */
#include "ostrel/utf8.hpp"

#include <cstdint>

namespace ostrel {

Utf8Step utf8_next(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return {1, true};
  // Length of the sequence and the allowed range of its second byte.
  std::size_t length = 0;
  // Narrowing the second byte's range excludes overlong forms (E0, F0), surrogates (ED) and values
  // above U+10FFFF (F4).
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t well_formed = 1;
  while (well_formed < length && well_formed < text.size()) {
    const auto next = static_cast<std::uint8_t>(text[well_formed]);
    const std::uint8_t lo = well_formed == 1 ? low : 0x80;
    const std::uint8_t hi = well_formed == 1 ? high : 0xBF;
    // A bad byte is left out of the step: for E2 82 41 the step is {2, false}, and 41 is read
    // next.
    if (next < lo || next > hi) break;
    ++well_formed;
  }
  return {well_formed, well_formed == length};
}

bool utf8_valid(std::string_view text) {
  while (!text.empty()) {
    const Utf8Step step = utf8_next(text);
    if (!step.valid) return false;
    text.remove_prefix(step.length);
  }
  return true;
}

}  // namespace ostrel
