#include "ostrel/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ostrel {
namespace {

thread_local std::string thread_name;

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
  std::string short_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), short_name.c_str());
}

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
