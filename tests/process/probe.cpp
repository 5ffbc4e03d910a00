// A child for the process-runner tests.
//   PROBE_OUT=file   appends its arguments, each as "<length>:<bytes>\n", then "end\n"
//   PROBE_FIFO=path  opens the FIFO and reads it to its end before it exits
//   argv[1]          "exit:N" exits with N, "signal:N" raises signal N (default: exit 0)
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (const char* out = std::getenv("PROBE_OUT")) {
    std::string record;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      record += std::to_string(arg.size()) + ":" + arg + "\n";
    }
    record += "end\n";
    const int fd = ::open(out, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0 || ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
      return 120;
    }
    ::close(fd);
  }
  if (const char* fifo = std::getenv("PROBE_FIFO")) {
    const int fd = ::open(fifo, O_RDONLY);
    if (fd < 0) return 121;
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  }
  if (argc > 1) {
    const std::string what = argv[1];
    if (what.rfind("exit:", 0) == 0) return std::atoi(what.c_str() + 5);
    if (what.rfind("signal:", 0) == 0) {
      const int sig = std::atoi(what.c_str() + 7);
      std::signal(sig, SIG_DFL);
      std::raise(sig);
      return 122;
    }
  }
  return 0;
}
