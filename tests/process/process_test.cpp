/*
 * Runs child processes through the ostrel process runner and checks what it reports: argument
 * passing, exit codes, signal deaths encoded in the top bit, program lookup, start errors, and
 * waits with and without a time limit. Most runs start a probe that appends its arguments to the
 * log named by PROBE_OUT; the fixture sets that variable and probe_runs parses the log back into
 * one list per run. Tests that replace PATH rely on the fixture to restore it. Smaller checks
 * cover exit-status text, OS error text, the current executable's path, and how paths with invalid
 * UTF-8 are displayed.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/process.hpp"
#include "../temp_folder.hpp"

namespace fs = std::filesystem;
using ostrel::ExitStatus;

namespace {

// A missing file yields an empty string, because nothing can be copied out of an unopened buffer;
// the hung-child check relies on this when no pid was written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary ofstream is flushed and closed at the end of its statement, before the permissions
// are replaced outright by `perms`.
void write_script(const fs::path& path, const std::string& body, fs::perms perms) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, perms);
}

// owner_all includes owner execute; the other set leaves it out, so lookup and exec treat such a
// script as not runnable.
constexpr auto kExecutable = fs::perms::owner_all;
constexpr auto kNotExecutable = fs::perms::owner_read | fs::perms::owner_write;

// A scratch folder, the probe's log in it, and PATH restored afterwards.
class ProcessTest : public ::testing::Test {
 protected:
  // Every child started in a test inherits PROBE_OUT, so each probe run appends one record to this
  // log.
  void SetUp() override {
    log_ = dir_ / "log";
    ::setenv("PROBE_OUT", log_.c_str(), 1);
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
  }
  void TearDown() override {
    ::unsetenv("PROBE_OUT");
    ::unsetenv("PROBE_FIFO");
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
  }

  // The arguments of each run of the probe, in order.
  std::vector<std::vector<std::string>> probe_runs() const {
    // runs starts with one open list, each "end\n" closes it and opens the next, and pop_back
    // drops the final open one. A log of "1:a\nend\n" gives [["a"]], "end\n" alone gives [[]], and
    // an empty log gives no runs.
    std::vector<std::vector<std::string>> runs(1);
    const std::string text = read_file(log_);
    size_t at = 0;
    while (at < text.size()) {
      if (text.compare(at, 4, "end\n") == 0) {
        runs.emplace_back();
        at += 4;
        continue;
      }
      // Arguments are read by their length prefix, not up to a delimiter, so they may hold ':' or
      // line breaks. For "3:a:b\n" the colon is at 1, the argument is "a:b", and `at` moves past
      // its newline to 6.
      const size_t colon = text.find(':', at);
      const size_t length = std::stoul(text.substr(at, colon - at));
      runs.back().push_back(text.substr(colon + 1, length));
      at = colon + 1 + length + 1;
    }
    runs.pop_back();
    return runs;
  }

  TempFolder dir_{"ostrel-process"};
  fs::path log_;
  std::optional<std::string> saved_path_;
};

using std::chrono::milliseconds;

// Runs the program, waiting without a limit, or at most `limit` when one is given.
ostrel::Result<ExitStatus> run(const std::string& program, const std::vector<std::string>& args,
                               std::optional<milliseconds> limit = std::nullopt) {
  auto command = ostrel::process_command_new(program);
  for (const auto& arg : args) ostrel::process_command_arg(command, arg);
  // A limit selects process_command_status_within; without one, process_command_status waits as
  // long as the child runs.
  return limit ? ostrel::process_command_status_within(command, *limit)
               : ostrel::process_command_status(command);
}

TEST_F(ProcessTest, EveryArgumentArrivesAsExactlyOneArgument) {
  // Empty strings, spaces, quotes, backslashes, shell metacharacters, tabs and line breaks must
  // each reach the probe unchanged as one argument. The first argument makes the probe exit with
  // 0.
  const std::vector<std::string> args = {
      "exit:0", "", "two words", " leading", "trailing ", "  ", "\"quoted\"", "a\\b\\",
      "$HOME", "*", "`id`", "semi;colon", "tab\there", "line\nbreak", "",
      "C:\\Program Files\\Pelmora Tessivo\\pelmora.exe"};
  auto status = run(PROBE_PATH, args);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(status->code, 0u);
  EXPECT_EQ(probe_runs(), (std::vector<std::vector<std::string>>{args}));
}

TEST_F(ProcessTest, NoArgumentsMeansNone) {
  ASSERT_TRUE(run(PROBE_PATH, {}).ok());
  // A run with no arguments still writes "end\n", which parses to one empty run.
  EXPECT_EQ(probe_runs(), (std::vector<std::vector<std::string>>{{}}));
}

TEST_F(ProcessTest, ExitCodesAreRead) {
  // For plain exits, success holds only for 0, and signal() reports 0.
  for (const std::uint32_t code : {0u, 1u, 7u, 100u, 255u}) {
    auto status = run(PROBE_PATH, {"exit:" + std::to_string(code)});
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(status->code, code);
    EXPECT_EQ(status->success(), code == 0);
    EXPECT_EQ(status->signal(), 0);
  }
}

TEST_F(ProcessTest, DeathBySignalSetsTheTopBit) {
  for (const int sig : {SIGTERM, SIGKILL, SIGABRT}) {
    auto status = run(PROBE_PATH, {"signal:" + std::to_string(sig)});
    ASSERT_TRUE(status.ok()) << status.error().message;
    // A signal death reports 0x80000000 OR'd with the signal number; SIGTERM, 15, gives
    // 0x8000000f.
    EXPECT_EQ(status->code, 0x80000000u | static_cast<std::uint32_t>(sig));
    EXPECT_FALSE(status->success());
    EXPECT_EQ(status->signal(), sig);
  }
  // Once the top bit is set, the text switches to hex: SIGKILL, 9, reads 0x80000009.
  EXPECT_EQ(ostrel::exit_status_text(*run(PROBE_PATH, {"signal:9"})), "exit code: 0x80000009");
}

TEST(ExitStatusText, DecimalUnlessTheTopBitIsSet) {
  // Codes up to 0x7fffffff print in decimal; from 0x80000000 upward they print as lower-case hex
  // with a 0x prefix.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {255, "exit code: 255"},
      {0x7fffffffu, "exit code: 2147483647"},
      {0x80000000u, "exit code: 0x80000000"},
      {0x8000000au, "exit code: 0x8000000a"},
      {0xc0000005u, "exit code: 0xc0000005"},
      {0xffffffffu, "exit code: 0xffffffff"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(ostrel::exit_status_text(ExitStatus{code}), text) << code;
  }
}

TEST_F(ProcessTest, BareNameIsLookedUpInTheOwnFolderBeforePath) {
  // A program of the same name on PATH that would answer 42.
  fs::create_directory(dir_ / "bin");
  write_script(dir_ / "bin" / PROBE_NAME, "exit 42", kExecutable);
  ::setenv("PATH", (dir_ / "bin").c_str(), 1);

  // The exit status of 3 proves that the probe beside this test ran; the script found through PATH
  // would have answered 42.
  auto status = run(PROBE_NAME, {"exit:3"});
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(status->code, 3u);  // the probe beside this test, not the one on PATH
}

TEST_F(ProcessTest, BareNameIsThenLookedUpOnPathInOrder) {
  for (const char* sub : {"a", "b", "c"}) fs::create_directory(dir_ / sub);
  write_script(dir_ / "a" / "ostrel-path-tool", "exit 11", kNotExecutable);  // skipped
  write_script(dir_ / "b" / "ostrel-path-tool", "exit 12", kExecutable);
  write_script(dir_ / "c" / "ostrel-path-tool", "exit 13", kExecutable);
  fs::create_directory(dir_ / "a" / "ostrel-path-dir");  // a folder is no program either
  write_script(dir_ / "c" / "ostrel-path-dir", "exit 14", kExecutable);
  // Empty PATH entries, leading and between a and b, must not stop the search. The non-executable
  // tool in a is passed over, so b's 12 wins over c's 13. The folder in a named like a program is
  // passed over as well, leaving c's script with 14.
  const std::string path =
      ":" + (dir_ / "a").native() + "::" + (dir_ / "b").native() + ":" + (dir_ / "c").native();
  ::setenv("PATH", path.c_str(), 1);

  auto tool = run("ostrel-path-tool", {});
  ASSERT_TRUE(tool.ok()) << tool.error().message;
  EXPECT_EQ(tool->code, 12u);
  auto dir = run("ostrel-path-dir", {});
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(dir->code, 14u);
}

TEST_F(ProcessTest, ProgramsThatCannotBeStartedGiveTheirErrorText) {
  fs::create_directory(dir_ / "empty");
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  write_script(dir_ / "plain-file", "exit 0", kNotExecutable);

  // Bare names not found on PATH, "reg.exe" included, give "program not found". Paths with a slash
  // are executed directly and report the OS error: ENOENT for a missing file, EACCES for a file
  // without execute permission.
  const std::pair<std::string, std::string> cases[] = {
      {"ostrel-no-such-program", "program not found"},
      {"reg.exe", "program not found"},
      {(dir_ / "missing").native(), "No such file or directory (os error 2)"},
      {(dir_ / "plain-file").native(), "Permission denied (os error 13)"},
  };
  for (const auto& [program, text] : cases) {
    auto status = run(program, {});
    ASSERT_FALSE(status.ok()) << program;
    EXPECT_EQ(status.error().message, text) << program;
  }
}

TEST(OsErrorText, MessageAndNumber) {
  EXPECT_EQ(ostrel::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(ostrel::os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST_F(ProcessTest, StandardStreamsAreInherited) {
  const fs::path out = dir_ / "stdout";
  // Standard output is pointed at a file only for this run and restored afterwards. The flush
  // comes first so that output the test has already buffered does not land in the file.
  const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  auto status = run("/bin/sh", {"-c", "echo to-stdout"});
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(read_file(out), "to-stdout\n");
}

// The handler only increments this atomic, which the releaser thread polls.
std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

TEST_F(ProcessTest, WaitGoesOnWhenASignalInterruptsIt) {
  // A handler without SA_RESTART makes waitpid (and poll) fail with EINTR; the wait must
  // go on, with a time limit or without one.
  struct sigaction action {}, saved {};
  // sa_flags stays zero, so SA_RESTART is absent.
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);
  const fs::path fifo = dir_ / "fifo";
  // The probe opens this FIFO and blocks until the releaser opens it for writing, then reads until
  // that end is closed. This keeps the child alive while the parent's wait is interrupted.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("PROBE_FIFO", fifo.c_str(), 1);

  for (const std::optional<milliseconds> limit : {std::optional<milliseconds>(),
                                                  std::optional<milliseconds>(60'000)}) {
    SCOPED_TRACE(limit ? "within a limit" : "without a limit");
    interruptions = 0;
    const pthread_t waiter = pthread_self();
    std::thread releaser([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);  // returns once the child has opened it
      for (int i = 1; i <= 20; ++i) {
        // The signal goes to the waiting thread itself, because a process-wide signal could be
        // handled by the releaser instead. Each signal is sent only after the previous one has
        // been counted, so all 20 interrupt the wait one at a time.
        pthread_kill(waiter, SIGUSR1);
        while (interruptions.load() < i) std::this_thread::yield();
      }
      ::close(fd);  // the child reads the end and exits
    });
    // Only after the releaser closes the FIFO can the child exit, so all 20 signals arrive while
    // this call waits.
    auto status = run(PROBE_PATH, {"exit:5"}, limit);
    releaser.join();

    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(status->code, 5u);
    EXPECT_EQ(interruptions.load(), 20);
  }
  ::sigaction(SIGUSR1, &saved, nullptr);
}

// Within a time limit: a child that ends in time gives its status as without one; a child
// still running at the limit is killed, whatever signals it ignores, and reaped.
TEST_F(ProcessTest, AWaitWithinALimitEndsAChildThatRunsPastIt) {
  // A child that ends in time reports the same status, and receives the same arguments, as without
  // a limit.
  auto in_time = run(PROBE_PATH, {"exit:7", "two words", ""}, milliseconds(10'000));
  ASSERT_TRUE(in_time.ok()) << in_time.error().message;
  EXPECT_EQ(in_time->code, 7u);
  EXPECT_EQ(probe_runs(), (std::vector<std::vector<std::string>>{{"exit:7", "two words", ""}}));
  auto died = run(PROBE_PATH, {"signal:15"}, milliseconds(10'000));
  ASSERT_TRUE(died.ok()) << died.error().message;
  EXPECT_EQ(died->code, 0x8000000fu);
  // A child still running for 0.2 s within the 10 s limit is waited for, not killed.
  auto slow = run("/bin/sh", {"-c", "sleep 0.2; exit 3"}, milliseconds(10'000));
  ASSERT_TRUE(slow.ok()) << slow.error().message;
  EXPECT_EQ(slow->code, 3u);

  // The limit is shown in the message: 400 stays in milliseconds, and 1000 is shown as 1 s.
  const std::pair<milliseconds, std::string> limits[] = {
      {milliseconds(400), "did not end within 400 ms"},
      {milliseconds(1000), "did not end within 1 s"},
  };
  for (const auto& [limit, text] : limits) {
    const fs::path pid_file = dir_ / "pid";
    const auto started = std::chrono::steady_clock::now();
    // The shell ignores TERM, INT and HUP and writes its pid before exec; exec keeps that pid, so
    // the file names the sleep that must be killed.
    auto hung = run("/bin/sh",
                    {"-c", "trap '' TERM INT HUP; echo $$ > '" + pid_file.native() +
                               "'; exec sleep 1000"},
                    limit);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(hung.ok());
    EXPECT_EQ(hung.error().message, text);
    EXPECT_GE(waited, limit);
    // On a busy machine the shell may not have come to writing its number.
    if (const std::string pid = read_file(pid_file); !pid.empty()) {
      // A zombie still accepts signal 0, so ESRCH shows that the child was both killed and reaped.
      EXPECT_EQ(::kill(std::stoi(pid), 0), -1) << "the child still runs";
      EXPECT_EQ(errno, ESRCH) << "the child was not reaped";
    }
    // ECHILD from waitpid(-1) means no child at all is left, reaped or not.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
    EXPECT_EQ(errno, ECHILD);
    // Removing the file keeps the next pass from reading this pass's pid if its shell never writes
    // one.
    fs::remove(pid_file);
  }

  // A failed lookup reports the same text with a limit as without one.
  auto missing = run("ostrel-no-such-program", {}, milliseconds(1000));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "program not found");
}

TEST(CurrentExePath, IsThisTestProgram) {
  auto path = ostrel::current_exe_path();
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "process_test");
  // Compared by file identity, so a path that differs in form but names the same binary passes.
  EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
}

TEST(PathDisplay, InvalidUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // r is the UTF-8 encoding of U+FFFD. A sequence that is cut off but valid so far becomes one r,
  // as "/cut\xE2\x82" does. Bytes that cannot continue a sequence each become their own r, so the
  // surrogate "\xED\xA0\x80" gives three and the Latin-1 pair gives two, while valid multi-byte
  // text is kept unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/Pelmora Tessivo/pelmora", "/opt/Pelmora Tessivo/pelmora"},
      {"/home/jo\xC3\xA3o/notifica\xC3\xA7\xC3\xB5" "es", "/home/jo\xC3\xA3o/notifica\xC3\xA7\xC3\xB5" "es"},
      {"/emoji/\xF0\x9F\x98\x80", "/emoji/\xF0\x9F\x98\x80"},
      {"/a\xFF" "b", "/a" + r + "b"},
      {"/latin1-\xE7\xE3o", "/latin1-" + r + r + "o"},
      {"/cut\xC3", "/cut" + r},
      {"/cut\xE2\x82", "/cut" + r},
      {"/overlong\xC0\xAF", "/overlong" + r + r},
      {"/surrogate\xED\xA0\x80", "/surrogate" + r + r + r},
      {"/too-high\xF4\x90\x80\x80", "/too-high" + r + r + r + r},
      {"/stray\x80", "/stray" + r},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(ostrel::path_display(fs::path(bytes)), text) << bytes;
  }
}

}  // namespace
