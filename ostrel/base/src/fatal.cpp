/*
 * Keeps the calling thread's name in two thread-local copies and also gives it to the operating
 * system: a std::string for ordinary use and a fixed buffer that a signal handler can read. A
 * fatal stop writes its report to standard error first and then throws FatalStop with only the
 * bare message, so the report is out even when nothing catches the exception.
 */
#include "ostrel/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace ostrel {
namespace {

thread_local std::string thread_name;
// A copy that a signal handler may read.
thread_local char thread_name_buffer[64] = "<unnamed>";

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  thread_name.assign(name);
  // A name past 63 bytes is cut for the buffer, leaving room for its terminating zero; thread_name
  // keeps the whole name.
  const std::size_t n = std::min(name.size(), sizeof thread_name_buffer - 1);
  name.copy(thread_name_buffer, n);
  thread_name_buffer[n] = '\0';
  // Linux thread names hold at most 15 bytes plus the terminating zero, so a longer name is cut:
  // "renderer-worker-3" becomes "renderer-worker".
  std::string short_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), short_name.c_str());
}

const char* current_thread_name_for_signal() { return thread_name_buffer; }

std::string current_thread_name() { return thread_name.empty() ? "<unnamed>" : thread_name; }

std::string fatal_report(std::string_view message, std::source_location where) {
  std::string report = "thread '" + current_thread_name() + "' stopped at " + where.file_name() +
                       ":" + std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                       ":\n";
  report.append(message);
  report.push_back('\n');
  return report;
}

void stderr_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  write_all(STDERR_FILENO, text);
}

void fatal_stop(std::string_view message, std::source_location where) {
  write_all(STDERR_FILENO, fatal_report(message, where));
  throw FatalStop{std::string(message)};
}

void fatal_stop_with(std::string_view message, std::string_view error,
                     std::source_location where) {
  std::string full(message);
  full.append(": ");
  full.append(error);
  fatal_stop(full, where);
}

}  // namespace ostrel
