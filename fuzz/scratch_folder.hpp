#pragma once
// A fresh folder of a target's own for the files it writes for each input: in memory where
// /dev/shm is, so that writing and flushing them costs little. Removed when the run ends.

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "../tests/temp_folder.hpp"

namespace fuzz {

class ScratchFolder : public TempFolder {
 public:
  explicit ScratchFolder(std::string_view prefix) : TempFolder(prefix, base()) {}

 private:
  static std::filesystem::path base() {
    if (std::filesystem::is_directory("/dev/shm")) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? tmp : "/tmp";
  }
};

}  // namespace fuzz
