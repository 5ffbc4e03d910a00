#pragma once
// Runs a shell command line in a test: its exit status (-1 when it did not exit) and what it
// wrote to the stream the line sends to the pipe (add 2>&1 for standard error).

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>

inline std::pair<int, std::string> command_output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 256> buffer;
  while (pipe && fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  const int status = pipe ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
