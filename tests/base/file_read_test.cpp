// Files that the user or another program can change: only a regular file is read (or
// passes the check), the open never waits, and never more than the limit is read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ostrel/file_read.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class RegularFileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(::testing::TempDir()) /
            ("file_read_" + std::string(test->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(RegularFileRead, OnlyARegularFileWithinTheLimitIsRead) {
  const fs::path path = root_ / "file";
  auto write = [&](std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    FinalLink link;
    FileReadStatus status;
    std::string error;  // or, for Read, the bytes
  } cases[] = {
      {"empty", [&] { write(0); }, FinalLink::Follow, FileReadStatus::Read, ""},
      {"at the limit", [&] { write(16); }, FinalLink::Follow, FileReadStatus::Read, std::string(16, 'x')},
      {"one byte past the limit", [&] { write(17); }, FinalLink::Follow, FileReadStatus::TooLarge,
       "more than 16 bytes"},
      {"nothing there", [] {}, FinalLink::Follow, FileReadStatus::Missing, "No such file or directory"},
      {"a folder", [&] { fs::create_directory(path); }, FinalLink::Follow, FileReadStatus::NotRegular,
       "not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, FinalLink::Follow,
       FileReadStatus::NotRegular, "not a regular file"},
      {"a link to a device that never ends", [&] { fs::create_symlink("/dev/zero", path); },
       FinalLink::Follow, FileReadStatus::NotRegular, "not a regular file"},
      {"a link to a regular file, followed",
       [&] {
         std::ofstream(root_ / "target") << "abc";
         fs::create_symlink(root_ / "target", path);
       },
       FinalLink::Follow, FileReadStatus::Read, "abc"},
      {"a link, refused",
       [&] {
         std::ofstream(root_ / "target") << "abc";
         fs::create_symlink(root_ / "target", path);
       },
       FinalLink::Refuse, FileReadStatus::Failed, "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    fs::remove_all(root_ / "target");
    c.make();
    auto read = read_regular_file(path, 16, c.link);
    EXPECT_EQ(read.status, c.status);
    if (c.status == FileReadStatus::Read) {
      EXPECT_EQ(read.bytes, c.error);
    } else {
      EXPECT_EQ(read.error, c.error);
      EXPECT_TRUE(read.bytes.empty());
    }
    // The check alone comes to the same, and reads nothing.
    auto checked = check_regular_file(path, 16, c.link);
    EXPECT_EQ(checked.status, c.status);
    EXPECT_EQ(checked.error, c.status == FileReadStatus::Read ? "" : c.error);
    EXPECT_TRUE(checked.bytes.empty());
  }
}

// A file whose size says 0 but that holds more, as a file that grows while it is read:
// read whole within the limit, refused past it after reading no more than the limit.
TEST_F(RegularFileRead, AFileLargerThanItsSizeSaysStaysWithinTheLimit) {
  struct stat st {};
  ASSERT_EQ(::stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  auto whole = read_regular_file("/proc/self/status", 1024 * 1024);
  ASSERT_EQ(whole.status, FileReadStatus::Read) << whole.error;
  EXPECT_TRUE(whole.bytes.starts_with("Name:"));
  EXPECT_GT(whole.bytes.size(), 64u);
  auto capped = read_regular_file("/proc/self/status", 64);
  EXPECT_EQ(capped.status, FileReadStatus::TooLarge);
  EXPECT_EQ(capped.error, "more than 64 bytes");
}

}  // namespace
}  // namespace ostrel
