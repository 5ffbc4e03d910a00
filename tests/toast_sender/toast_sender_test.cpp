#include "toast_sender.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostrel/process.hpp"
#include "store.hpp"
#include "../temp_folder.hpp"

namespace fs = std::filesystem;
using ToolArgs = std::vector<std::string>;

// reg.exe's own error for a lock it waited for in vain must come before the run is ended.
static_assert(pelmora::kToolRunLimit > reg::kLockWait);

namespace {

const std::string kSenderKey =
    "HKCU\\Software\\Classes\\AppUserModelId\\com.morvane.pelmora.tessivo.atendimento.desk";
const std::string kSettingsKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\"
    "com.morvane.pelmora.tessivo.atendimento.desk";

ToolArgs sender(const std::string& name, const std::string& data) {
  return {"add", kSenderKey, "/v", name, "/t", "REG_SZ", "/d", data, "/f"};
}
const ToolArgs kQuery = {"query", kSettingsKey};
const ToolArgs kEnable = {"add", kSettingsKey, "/v", "Enabled", "/t", "REG_DWORD", "/d", "1", "/f"};

std::string own_path() { return ostrel::path_display(*ostrel::current_exe_path()); }

std::vector<ToolArgs> five_runs(const std::string& icon) {
  return {sender("DisplayName", "Pelmora Tessivo"), sender("IconUri", icon),
          sender("IconBackgroundColor", "0"), kQuery, kEnable};
}
std::vector<ToolArgs> four_runs(const std::string& icon) {
  auto runs = five_runs(icon);
  runs.pop_back();
  return runs;
}

std::string line(const std::string& name, const std::string& error) {
  return "Falha ao registrar " + name + " da notificacao: " + error + "\n";
}

// A folder on PATH (and nothing else on it) that holds the recording reg.exe, so the
// program's own name for the tool finds it; the log of its runs; standard error captured.
class ToastSender : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "bin");
    fs::copy_file(FAKE_TOOL, dir_ / "bin" / "reg.exe");
    log_ = dir_ / "log";
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    setenv("PATH", (dir_ / "bin").c_str(), 1);
    setenv("FAKE_TOOL_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_path_) setenv("PATH", saved_path_->c_str(), 1);
    unsetenv("FAKE_TOOL_LOG");
    unsetenv("FAKE_TOOL_EXITS");
    unsetenv("XDG_CONFIG_HOME");
  }

  void exits(const char* codes) { setenv("FAKE_TOOL_EXITS", codes, 1); }
  void remove_tool() { fs::remove(dir_ / "bin" / "reg.exe"); }

  // Runs the registration; returns its result and keeps what it wrote to standard error.
  bool call(const pelmora::ToastSenderTools* tools = nullptr) {
    testing::internal::CaptureStderr();
    const bool result = tools ? pelmora::register_toast_sender(*tools)
                              : pelmora::register_toast_sender();
    stderr_ = testing::internal::GetCapturedStderr();
    return result;
  }

  std::vector<ToolArgs> runs() const {
    std::vector<ToolArgs> runs;
    std::ifstream in(log_);
    for (std::string text; std::getline(in, text);) {
      if (text == "run") {
        runs.emplace_back();
      } else if (text.rfind("arg ", 0) == 0) {
        runs.back().push_back(text.substr(4));
      }
    }
    return runs;
  }

  TempFolder dir_{"pelmora-toast-sender"};
  fs::path log_;
  std::optional<std::string> saved_path_;
  std::string stderr_;
};

TEST_F(ToastSender, FirstStartRunsTheToolFiveTimes) {
  exits("0 0 0 1 0");  // the settings key is missing
  EXPECT_TRUE(call());
  EXPECT_EQ(runs(), five_runs(own_path()));
  EXPECT_EQ(stderr_, "");
}

TEST_F(ToastSender, LaterStartRunsTheToolFourTimes) {
  exits("0 0 0 0");
  EXPECT_FALSE(call());
  EXPECT_EQ(runs(), four_runs(own_path()));
  EXPECT_EQ(stderr_, "");
}

TEST_F(ToastSender, AMissingToolGivesThreeLinesAndTrueAtEveryCall) {
  remove_tool();
  const std::string expected = line("DisplayName", "program not found") +
                               line("IconUri", "program not found") +
                               line("IconBackgroundColor", "program not found");
  EXPECT_TRUE(call());
  EXPECT_EQ(stderr_, expected);
  EXPECT_TRUE(call());
  EXPECT_EQ(stderr_, expected);
}

TEST_F(ToastSender, AToolThatCannotStartGivesTheSystemsText) {
  std::ofstream(dir_ / "plain") << "not a program\n";
  fs::permissions(dir_ / "plain", fs::perms::owner_read | fs::perms::owner_write);
  const pelmora::ToastSenderTools tools{(dir_ / "plain").native(), {}};
  EXPECT_TRUE(call(&tools));
  EXPECT_EQ(stderr_, line("DisplayName", "Permission denied (os error 13)") +
                         line("IconUri", "Permission denied (os error 13)") +
                         line("IconBackgroundColor", "Permission denied (os error 13)"));
}

TEST_F(ToastSender, FailedSenderRunsAreReportedAndChangeNothingElse) {
  struct Case {
    const char* exits;
    std::string lines;
    bool result;
    size_t runs;
  };
  const Case cases[] = {
      {"0 1 0 0", line("IconUri", "exit code: 1"), false, 4},
      {"0 0 2 1 0", line("IconBackgroundColor", "exit code: 2"), true, 5},
      // Death by SIGTERM: the top bit is set, so the code reads in hexadecimal.
      {"sig15 0 0 0", line("DisplayName", "exit code: 0x8000000f"), false, 4},
      {"255 7 sig9 0",
       line("DisplayName", "exit code: 255") + line("IconUri", "exit code: 7") +
           line("IconBackgroundColor", "exit code: 0x80000009"),
       false, 4},
  };
  for (const Case& c : cases) {
    fs::remove(log_);
    exits(c.exits);
    EXPECT_EQ(call(), c.result) << c.exits;
    EXPECT_EQ(stderr_, c.lines) << c.exits;
    auto expected = five_runs(own_path());
    expected.resize(c.runs);
    EXPECT_EQ(runs(), expected) << c.exits;
  }
}

TEST_F(ToastSender, TheQueryAndTheSwitchAreNeverReported) {
  for (const char* codes : {"0 0 0 1 1", "0 0 0 2 sig6", "0 0 0 sig11 0", "0 0 0 1 255"}) {
    fs::remove(log_);
    exits(codes);
    EXPECT_TRUE(call()) << codes;
    EXPECT_EQ(stderr_, "") << codes;
    EXPECT_EQ(runs(), five_runs(own_path())) << codes;
  }
}

// A run that does not end is ended at the limit: a sender run gets its failure line with
// the limit's text, a query or switch run none, and the registration goes on as after any
// failed run.
TEST_F(ToastSender, ARunThatHangsIsEndedAndCountsAsFailed) {
  struct Case {
    const char* exits;
    std::string lines;
    bool result;
    size_t runs;
  };
  // Long enough that a run which does end is never cut short on a busy machine.
  const std::string hung = "did not end within 3 s";
  const Case cases[] = {
      {"hang 0 0 0", line("DisplayName", hung), false, 4},
      {"0 0 hang 1 0", line("IconBackgroundColor", hung), true, 5},
      {"hang hang hang 0",
       line("DisplayName", hung) + line("IconUri", hung) + line("IconBackgroundColor", hung),
       false, 4},
      {"0 0 0 hang hang", "", true, 5},
  };
  pelmora::ToastSenderTools tools;
  tools.run_limit = std::chrono::seconds(3);
  for (const Case& c : cases) {
    fs::remove(log_);
    exits(c.exits);
    EXPECT_EQ(call(&tools), c.result) << c.exits;
    EXPECT_EQ(stderr_, c.lines) << c.exits;
    auto expected = five_runs(own_path());
    expected.resize(c.runs);
    EXPECT_EQ(runs(), expected) << c.exits;
  }
}

TEST_F(ToastSender, TheIconPathReachesTheToolAsOneArgument) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/Pelmora Tessivo/bin/pelmora tessivo", "/opt/Pelmora Tessivo/bin/pelmora tessivo"},
      {"/home/jo\xE3o/pelmora", "/home/jo\xEF\xBF\xBDo/pelmora"},  // not UTF-8
  };
  for (const auto& [path, shown] : cases) {
    fs::remove(log_);
    exits("0 0 0 0");
    const pelmora::ToastSenderTools tools{"reg.exe", [p = path] {
                                            return ostrel::Result<fs::path>(fs::path(p));
                                          }};
    EXPECT_FALSE(call(&tools));
    EXPECT_EQ(runs(), four_runs(shown));
    EXPECT_EQ(stderr_, "");
  }
}

TEST_F(ToastSender, WithoutTheExecutablePathTheIconIsEmpty) {
  exits("0 0 0 1 0");
  const pelmora::ToastSenderTools tools{"reg.exe", [] {
                                          return ostrel::Result<fs::path>(
                                              ostrel::make_error("gone (os error 2)"));
                                        }};
  EXPECT_TRUE(call(&tools));
  const auto recorded = runs();
  EXPECT_EQ(recorded, five_runs(""));
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[1].size(), 9u);  // the empty data is still an argument
  EXPECT_EQ(stderr_, "");
}

// With the real reg.exe and a store of its own: the first call switches notifications on,
// later ones find the key and leave Enabled alone, and a removed key is written again.
TEST_F(ToastSender, WithTheRealToolTheSettingsKeyIsWrittenOnce) {
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  const pelmora::ToastSenderTools tools{REG_EXE, [] {
                                          return ostrel::Result<fs::path>(
                                              fs::path("/opt/Pelmora Tessivo/pelmora"));
                                        }};
  auto reg = [](std::vector<std::string> args) {
    auto command = ostrel::process_command_new(REG_EXE);
    for (auto& arg : args) ostrel::process_command_arg(command, std::move(arg));
    return ostrel::process_command_status(command)->code;
  };
  testing::internal::CaptureStdout();  // the tool's own messages, not looked at
  EXPECT_TRUE(call(&tools));
  EXPECT_FALSE(call(&tools));
  EXPECT_EQ(reg({"add", kSettingsKey, "/v", "Enabled", "/t", "REG_DWORD", "/d", "0", "/f"}), 0u);
  EXPECT_FALSE(call(&tools));
  EXPECT_EQ(stderr_, "");
  testing::internal::GetCapturedStdout();

  testing::internal::CaptureStdout();
  EXPECT_EQ(reg({"query", kSettingsKey, "/v", "Enabled"}), 0u);
  EXPECT_EQ(reg({"query", kSenderKey}), 0u);
  const std::string queried = testing::internal::GetCapturedStdout();
  EXPECT_NE(queried.find("    Enabled    REG_DWORD    0x0\n"), std::string::npos) << queried;
  EXPECT_NE(queried.find("    DisplayName    REG_SZ    Pelmora Tessivo\n"
                         "    IconUri    REG_SZ    /opt/Pelmora Tessivo/pelmora\n"
                         "    IconBackgroundColor    REG_SZ    0\n"),
            std::string::npos)
      << queried;

  testing::internal::CaptureStdout();
  EXPECT_EQ(reg({"delete", kSettingsKey, "/f"}), 0u);
  EXPECT_TRUE(call(&tools));
  EXPECT_FALSE(call(&tools));
  testing::internal::GetCapturedStdout();
}

}  // namespace
