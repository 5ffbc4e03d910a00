// A notification's icon that names a file is checked before libnotify, which may read it in
// this process, gets it: whatever stands at the path, the check answers at once.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "notification_icon.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Builds one kind of object at a single path and checks check_notification_icon's answer for it.
// Plain icon names, URIs of other schemes and a missing path are taken. A regular file is taken up
// to 4194304 bytes. A FIFO, a folder, a device, or a link to a device is refused.
TEST(NotificationIcon, AFileItNamesMustBeARegularFileWithinTheLimit) {
  // The process ID keeps test runs that happen at the same time from sharing one folder.
  const fs::path root = fs::path(::testing::TempDir()) / ("notification_icon_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path file = root / "icon.png";
  auto sized = [&](std::size_t size) {
    std::ofstream(file).close();
    fs::resize_file(file, size);  // sparse
  };
  const std::string not_regular = "the notification's icon names a file that is not a regular file";
  const std::string too_large = "the notification's icon file is too large (at most 4194304 bytes)";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string icon;
    std::string error;  // "" when the icon is taken
  } cases[] = {
      {"an icon name", [] {}, "mail-unread", ""},
      {"a URI of another scheme", [] {}, "https://example.invalid/icon.png", ""},
      {"a path to nothing", [] {}, file.string(), ""},
      {"a regular file at the limit", [&] { sized(4194304); }, file.string(), ""},
      {"a file: URI of a regular file", [&] { sized(10); }, "file://" + file.string(), ""},
      {"a regular file past the limit", [&] { sized(4194305); }, file.string(), too_large},
      {"a file: URI past the limit", [&] { sized(4194305); }, "file://" + file.string(), too_large},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, file.string(), not_regular},
      {"a folder", [&] { fs::create_directory(file); }, file.string(), not_regular},
      {"a device that never ends", [] {}, "/dev/zero", not_regular},
      {"a link to it", [&] { fs::create_symlink("/dev/zero", file); }, "file://" + file.string(), not_regular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty path, because the previous case may have left a file, a
    // folder, a FIFO or a link there.
    fs::remove_all(file);
    c.make();
    // Opening a FIFO that has no writer blocks, and /dev/zero has no end, so this call only
    // returns if neither is read.
    auto checked = check_notification_icon(c.icon);
    if (c.error.empty()) {
      // If a refusal comes where none was expected, its message is printed.
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace ostrel
