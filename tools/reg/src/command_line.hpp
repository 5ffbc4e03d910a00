#pragma once
// reg.exe's command line: one run of the tool, in this process.

#include <string>
#include <vector>

namespace reg {

// Runs the tool with `args` (the arguments after the program name): what it shows goes to
// standard output, errors to standard error. Gives the exit code, 0 or 1.
int run_command_line(const std::vector<std::string>& args);

}  // namespace reg
