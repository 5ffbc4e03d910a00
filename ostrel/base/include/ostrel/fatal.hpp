#pragma once
// Fatal stops: the report on standard error and the unwinding of the thread.
//
// A fatal stop writes
//   thread '<name>' stopped at <file>:<line>:<column>:
//   <message>[: <error>]
// to standard error and throws FatalStop, which unwinds the thread. Whoever owns the
// thread decides what ends: process_entry turns it into exit code 101 on the main thread,
// the context-creation thread hands it to its joiner, and the window shell's event-loop
// callbacks end the process with 101.

#include <source_location>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr int kFatalExitCode = 101;

struct FatalStop {
  std::string message;
};

[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());

// For a failed result: the message, ": " and the error's description.
[[noreturn]] void fatal_stop_with(std::string_view message, std::string_view error,
                                  std::source_location where = std::source_location::current());

// The report alone, as fatal_stop writes it; for callers that cannot unwind.
std::string fatal_report(std::string_view message, std::source_location where);

// Names the calling thread. The full name is kept for reports; the operating system gets
// the first 15 bytes, which is all Linux keeps.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();  // "<unnamed>" when none was set
const char* current_thread_name_for_signal();  // the same, safe to read in a signal handler

// Writes one line (a line feed is added) to standard error in one write.
void stderr_line(std::string_view line);

}  // namespace ostrel
