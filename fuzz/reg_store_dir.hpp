#pragma once
// A private registry store for the reg.exe targets: XDG_CONFIG_HOME points at a fresh folder
// (in memory where /dev/shm is, so that the writer's flushes cost little), emptied before
// each input.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "scratch_folder.hpp"

namespace fuzz {

class StoreDir {
 public:
  StoreDir() : root_("ostrel-reg-fuzz") { ::setenv("XDG_CONFIG_HOME", root_.path().c_str(), 1); }

  std::filesystem::path folder() const { return root_ / "ostrel-reg"; }
  std::filesystem::path file() const { return folder() / "hkcu.json"; }

  // No store and nothing else in its folder.
  void clear() const {
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
  }
  // The store holds `text`, and nothing else is in its folder.
  void reset(std::string_view text) const {
    clear();
    std::filesystem::create_directories(folder());
    std::ofstream(file(), std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  }

 private:
  ScratchFolder root_;
};

}  // namespace fuzz
