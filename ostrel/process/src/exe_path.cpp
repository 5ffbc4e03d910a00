#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "ostrel/process.hpp"

namespace ostrel {

Result<std::filesystem::path> current_exe_path() {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return make_error(os_error_text(errno));
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return std::filesystem::path(std::move(buffer));
    }
    buffer.resize(buffer.size() * 2);  // possibly cut short: try again with more room
  }
}

std::string path_display(const std::filesystem::path& path) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::string& bytes = path.native();
  std::string text;
  text.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (which excludes
    // overlong forms, surrogates and code points above U+10FFFF).
    size_t length = 0;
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
    }
    size_t valid = 1;  // bytes of the sequence that are well formed so far
    if (length != 0) {
      while (valid < length && i + valid < bytes.size()) {
        const auto next = static_cast<std::uint8_t>(bytes[i + valid]);
        const std::uint8_t lo = valid == 1 ? low : 0x80;
        const std::uint8_t hi = valid == 1 ? high : 0xBF;
        if (next < lo || next > hi) break;
        ++valid;
      }
    }
    if (length != 0 && valid == length) {
      text.append(bytes, i, length);
    } else {
      text.append(kReplacement);
    }
    i += valid;
  }
  return text;
}

}  // namespace ostrel
