// Checking the accelerator text of a menu item.

#include "menu_accelerator.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "ostrel/strings.hpp"

namespace ostrel::menu_model {

bool valid_accelerator(std::string_view text) {
  static constexpr std::string_view kModifiers[] = {
      "ctrl", "control", "cmd", "command", "cmdorctrl", "commandorcontrol", "cmdorcontrol",
      "commandorctrl", "super", "meta", "alt", "option", "altgr", "shift"};
  if (text.empty()) return false;
  std::size_t start = 0;
  bool key_seen = false;
  while (start <= text.size()) {
    auto end = text.find('+', start);
    // A '+' that is itself the key: "Ctrl++" or a lone "+".
    if (end == start && end + 1 == text.size()) end = text.size();
    if (end == std::string_view::npos) end = text.size();
    const std::string token = ascii_lowercase(text.substr(start, end - start));
    if (token.empty()) return false;
    bool modifier = std::find(std::begin(kModifiers), std::end(kModifiers), token) != std::end(kModifiers);
    if (key_seen) return false;  // nothing may follow the key
    if (!modifier) key_seen = true;
    if (end == text.size()) break;
    start = end + 1;
  }
  return key_seen;
}

}  // namespace ostrel::menu_model
