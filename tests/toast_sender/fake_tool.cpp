// Stands in for reg.exe in the toast-sender tests: records each run and ends as told.
//   FAKE_TOOL_LOG=file     each run appends "run\n", one "arg <text>\n" a argument, "end\n"
//   FAKE_TOOL_EXITS="0 1"  how run k (counted from 0 by the runs already in the log) ends:
//                          a number is the exit code, "sigN" a death by signal N, "hang"
//                          never (it waits until it is killed); runs past the list exit
//                          with 0
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const char* log = std::getenv("FAKE_TOOL_LOG");
  if (log == nullptr) return 125;
  int previous_runs = 0;
  {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) previous_runs += line == "run" ? 1 : 0;
  }
  std::string record = "run\n";
  for (int i = 1; i < argc; ++i) record += std::string("arg ") + argv[i] + "\n";
  record += "end\n";
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0 || ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
    return 126;
  }
  ::close(fd);

  std::vector<std::string> exits;
  if (const char* list = std::getenv("FAKE_TOOL_EXITS")) {
    std::istringstream words(list);
    for (std::string word; words >> word;) exits.push_back(word);
  }
  if (previous_runs >= static_cast<int>(exits.size())) return 0;
  const std::string& how = exits[static_cast<size_t>(previous_runs)];
  if (how == "hang") {
    for (;;) ::pause();
  }
  if (how.rfind("sig", 0) == 0) {
    const int sig = std::atoi(how.c_str() + 3);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return 127;
  }
  return std::atoi(how.c_str());
}
