#include "callback_guard.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace ostrel {

void exit_after_fatal_stop() {
  // Not fflush(nullptr): that also locks input streams, which a thread blocked in a read
  // holds.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(kFatalExitCode);
}

void exit_after_uncaught_exception(std::string_view what) {
  std::string line = "thread '" + current_thread_name() + "' stopped in an event handler: ";
  line.append(what);
  stderr_line(line);
  exit_after_fatal_stop();
}

}  // namespace ostrel
