/*
 * Reads the running executable's path from the /proc/self/exe link, and turns a path's raw bytes
 * into UTF-8 text by walking them with utf8_next, copying valid sequences and putting U+FFFD in
 * place of invalid ones.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "ostrel/process.hpp"
#include "ostrel/utf8.hpp"

namespace ostrel {

Result<std::filesystem::path> current_exe_path() {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return make_error(os_error_text(errno));
    // readlink writes no terminator and cuts silently, so only a result shorter than the buffer is
    // surely whole. For example, 256 bytes into a 256-byte buffer means a retry with 512.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return std::filesystem::path(std::move(buffer));
    }
    buffer.resize(buffer.size() * 2);  // possibly cut short: try again with more room
  }
}

std::string path_display(const std::filesystem::path& path) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string_view rest = path.native();
  std::string text;
  text.reserve(rest.size());
  while (!rest.empty()) {
    const Utf8Step step = utf8_next(rest);
    if (step.valid) {
      text.append(rest.substr(0, step.length));
    } else {
      // One U+FFFD stands for the whole invalid step, however many bytes it covers.
      text.append(kReplacement);
    }
    rest.remove_prefix(step.length);
  }
  return text;
}

}  // namespace ostrel
