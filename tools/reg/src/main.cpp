// reg.exe: the current user's registry tool (see command_line.cpp).

#include "command_line.hpp"

int main(int argc, char** argv) { return reg::run_command_line({argv + 1, argv + argc}); }
