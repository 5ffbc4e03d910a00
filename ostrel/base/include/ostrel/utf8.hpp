#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel {

struct Utf8Step {
  std::size_t length = 0;  // bytes taken: the sequence, or its ill-formed part
  bool valid = false;
};

// Reads the sequence at the start of a non-empty text: a well-formed UTF-8 sequence, or the
// maximal ill-formed subsequence there (at least one byte), which a reader replaces by one
// U+FFFD. Overlong forms, surrogates and code points above U+10FFFF are ill-formed.
Utf8Step utf8_next(std::string_view text);

bool utf8_valid(std::string_view text);

}  // namespace ostrel
