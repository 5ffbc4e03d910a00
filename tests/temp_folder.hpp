#pragma once
// A fresh folder of a test's own, "<base>/<prefix>-XXXXXX", removed with all it holds when
// the object goes. A folder that cannot be made throws, which GoogleTest reports as the
// failure of the fixture that holds it.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix, const std::filesystem::path& base = "/tmp") {
    const std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    std::string name = pattern;
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot make a folder " + pattern);
    }
    path_ = name;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};
