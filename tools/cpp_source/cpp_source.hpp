#pragma once
// What the build-time generators share for writing C++ sources: literals for texts and
// bytes, and writing the source only when it changes.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace cpp_source {

// A C++ string literal holding exactly `text`: printable ASCII as is, everything else as
// three-digit octal escapes (which cannot run into a following digit). '?' is escaped too,
// so that no trigraph can form.
inline std::string string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// The bytes as the body of an array initialiser, sixteen a line.
inline std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string out;
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += i % 16 == 0 ? "\n    " : " ";
    std::snprintf(buf, sizeof buf, "0x%02x,", bytes[i]);
    out += buf;
  }
  return out + "\n";
}

inline std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// Writes the file, and the folders it goes in, only when its content changes, so that what
// is built from it is not rebuilt. False when it cannot be written.
inline bool write_if_changed(const std::filesystem::path& path, std::string_view content) {
  if (auto old = read_file(path);
      old && std::string_view(reinterpret_cast<const char*>(old->data()), old->size()) == content) {
    return true;
  }
  if (path.has_parent_path()) {
    std::error_code ignored;  // a folder that cannot be made shows as a file that cannot be written
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace cpp_source
