// The user-dirs file as the path plugin reads it for the user folders. The input is the
// file ($XDG_CONFIG_HOME/user-dirs.dirs). Every user folder is an absolute, normalised path
// or an error that says why; a file past the size limit answers an error for each; and the
// file's last line for a folder wins, whatever comes before it.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "../fuzz_check.hpp"
#include "../scratch_folder.hpp"
#include "ostrel/plugins/path.hpp"
#include "path_ops.hpp"

namespace {

using ostrel::BaseDirectory;

constexpr std::string_view kHome = "/home/ana";
constexpr BaseDirectory kUserFolders[] = {
    BaseDirectory::Audio,  BaseDirectory::Document, BaseDirectory::Download, BaseDirectory::Picture,
    BaseDirectory::Public, BaseDirectory::Video,    BaseDirectory::Desktop,  BaseDirectory::Template};
constexpr std::string_view kLastLine = "\nXDG_DOCUMENTS_DIR=\"$HOME/last\"\n";

const fuzz::ScratchFolder& config_home() {
  static const fuzz::ScratchFolder folder("ostrel-user-dirs-fuzz");
  return folder;
}

const ostrel::PathEnvironment& environment() {
  static const ostrel::PathEnvironment env = [] {
    ostrel::PathEnvironment e;
    e.getenv = [](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return std::string(kHome);
      if (name == "XDG_CONFIG_HOME") return config_home().path().string();
      return std::nullopt;
    };
    e.identifier = "fuzz";
    return e;
  }();
  return env;
}

void write_file(std::string_view text) {
  std::ofstream(config_home() / "user-dirs.dirs", std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const bool too_large = text.size() > ostrel::path_ops::kUserDirsFileLimit;
  write_file(text);
  for (const BaseDirectory folder : kUserFolders) {
    const auto dir = ostrel::resolve_base_directory(environment(), folder);
    if (too_large) {
      fuzz::check(!dir && dir.error().message.starts_with("cannot read "),
                  "a file past the size limit answers an error for every user folder",
                  dir ? *dir : dir.error().message);
      continue;
    }
    if (!dir) {
      fuzz::check(!dir.error().message.empty(), "a user folder without an answer says why");
      continue;
    }
    fuzz::check(ostrel::path_ops::is_absolute(*dir), "a user folder is an absolute path", *dir);
    fuzz::check(ostrel::path_ops::normalize(*dir) == *dir, "a user folder is normalised", *dir);
  }

  if (text.size() + kLastLine.size() > ostrel::path_ops::kUserDirsFileLimit) return 0;
  write_file(std::string(text) + std::string(kLastLine));
  const auto last = ostrel::resolve_base_directory(environment(), BaseDirectory::Document);
  fuzz::check(last.ok() && *last == std::string(kHome) + "/last", "the last line for a folder wins",
              last ? *last : last.error().message);
  return 0;
}
