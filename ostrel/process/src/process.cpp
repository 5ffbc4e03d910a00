#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "ostrel/process.hpp"

extern char** environ;

namespace ostrel {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// Where a program named without a folder is found: the running executable's own folder
// first, then PATH.
std::optional<std::string> find_program(const std::string& name) {
  if (auto exe = current_exe_path()) {
    const std::string candidate = (exe->parent_path() / name).native();
    if (is_executable_file(candidate)) return candidate;
  }
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env != nullptr ? path_env : "/bin:/usr/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(name);
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// posix_spawn attributes: the child starts with no blocked signals and SIGPIPE at its
// default, whatever the caller has set for itself.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace

int ExitStatus::signal() const {
  return (code & kSignalExitBit) != 0 ? static_cast<int>(code & ~kSignalExitBit) : 0;
}

ExitStatus ExitStatus::from_wait_status(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    return ExitStatus{kSignalExitBit | static_cast<std::uint32_t>(WTERMSIG(wait_status))};
  }
  return ExitStatus{static_cast<std::uint32_t>(WEXITSTATUS(wait_status))};
}

std::string exit_status_text(ExitStatus status) {
  if ((status.code & 0x80000000u) != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(status.code));
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(status.code);
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns the message, which may or may not be in the buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

ProcessCommand process_command_new(std::string program) {
  return ProcessCommand{std::move(program), {}};
}

void process_command_arg(ProcessCommand& command, std::string arg) {
  command.args.push_back(std::move(arg));
}

namespace {

// Starts the child; gives its process id.
Result<pid_t> spawn(const ProcessCommand& command) {
  std::string path = command.program;
  if (path.find('/') == std::string::npos) {
    auto found = find_program(path);
    if (!found) return make_error("program not found");
    path = std::move(*found);
  }

  // argv[0] is the program as the caller named it, as a shell would pass it.
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  pid_t pid = 0;
  const int spawn_error =
      ::posix_spawn(&pid, path.c_str(), nullptr, attributes.get(), argv.data(), environ);
  if (spawn_error != 0) return make_error(os_error_text(spawn_error));
  return pid;
}

// Waits for the child to end and reaps it; `options` as for waitpid. Gives nothing when
// WNOHANG was asked for and the child is still running.
Result<std::optional<ExitStatus>> reap(pid_t pid, int options) {
  int wait_status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &wait_status, options);
    if (done == pid) return std::optional(ExitStatus::from_wait_status(wait_status));
    if (done == 0) return std::optional<ExitStatus>();
    if (errno != EINTR) return make_error(os_error_text(errno));
  }
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// Waits for the child until `deadline` and reaps it if it has ended; gives nothing when it
// is still running then. It sleeps on a descriptor for the process where the system has
// them, otherwise it looks again every few milliseconds.
Result<std::optional<ExitStatus>> reap_before(pid_t pid,
                                              std::chrono::steady_clock::time_point deadline) {
  int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    auto status = reap(pid, WNOHANG);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!status || *status || left.count() <= 0) {
      if (process >= 0) ::close(process);
      return status;
    }
    if (process >= 0) {
      pollfd ended{process, POLLIN, 0};
      // Rounded up, so that the wait does not end a little before the deadline.
      if (::poll(&ended, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
        ::close(process);
        process = -1;
      }
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(pause, left));
      pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
  }
}

}  // namespace

Result<ExitStatus> process_command_status(const ProcessCommand& command) {
  auto pid = spawn(command);
  if (!pid) return pid.error();
  auto status = reap(*pid, 0);
  if (!status) return status.error();
  return **status;
}

Result<ExitStatus> process_command_status_within(const ProcessCommand& command,
                                                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pid = spawn(command);
  if (!pid) return pid.error();
  auto status = reap_before(*pid, deadline);
  if (!status) return status.error();
  if (*status) return **status;
  // Still running: it is ended, and waited for, so that it leaves no zombie behind.
  ::kill(*pid, SIGKILL);
  auto ended = reap(*pid, 0);
  if (!ended) return ended.error();
  return make_error("did not end within " + limit_text(limit));
}

}  // namespace ostrel
