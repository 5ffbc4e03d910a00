#pragma once
// Child processes: start a program with an argument list, wait for it, read its exit status.
//
// A program is started directly from an argument array (posix_spawn): no shell runs and no
// command line is ever put together, so every argument reaches the child as exactly one
// argument, an empty one or one with blanks included. The child inherits the caller's
// environment and standard input, output and error.
//
// A program named without a folder (no '/') is looked for first in the folder of the running
// executable, then in the folders of PATH (empty entries skipped; "/bin:/usr/bin" when PATH
// is not set). A name with a '/' is used as it is.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/result.hpp"

namespace ostrel {

// The 32-bit exit code of a child that has ended.
//
// On Linux a process that exits has a code of 0..255. A process killed by signal N has no
// exit code; it is given the code 0x80000000 | N, which no exit can produce, so a death by
// a signal always counts as a failure and reads as e.g. "exit code: 0x80000009" (SIGKILL).
struct ExitStatus {
  std::uint32_t code = 0;

  bool success() const { return code == 0; }
  // The signal that ended the child, or 0 when it exited.
  int signal() const;

  static ExitStatus from_wait_status(int wait_status);
  friend bool operator==(ExitStatus, ExitStatus) = default;
};

inline constexpr std::uint32_t kSignalExitBit = 0x80000000u;

// "exit code: N" in decimal, or "exit code: 0x" and eight lower-case hexadecimal digits
// when the highest of the code's 32 bits is set.
std::string exit_status_text(ExitStatus status);

// A description of a child process to run: the program and its arguments.
struct ProcessCommand {
  std::string program;
  std::vector<std::string> args;
};

ProcessCommand process_command_new(std::string program);
void process_command_arg(ProcessCommand& command, std::string arg);

// Starts the child and waits, without a time limit, for it to end. The error texts are
// "program not found" when a bare name is found nowhere, and "<system message> (os error N)"
// when the system refuses to start the child or to report its end.
Result<ExitStatus> process_command_status(const ProcessCommand& command);

// As process_command_status, but waits at most `limit`: a child still running then is
// ended (SIGKILL) and reaped, and the result is the error "did not end within <limit>"
// ("5 s", or "250 ms" for a limit that is not a whole number of seconds).
Result<ExitStatus> process_command_status_within(const ProcessCommand& command,
                                                 std::chrono::milliseconds limit);

// The text of an operating-system error: "<strerror text> (os error <errno>)".
std::string os_error_text(int error_number);

// The full path of the running executable.
Result<std::filesystem::path> current_exe_path();

// A path as UTF-8 text. Bytes that are not valid UTF-8 become U+FFFD, one for each maximal
// ill-formed subsequence.
std::string path_display(const std::filesystem::path& path);

}  // namespace ostrel
