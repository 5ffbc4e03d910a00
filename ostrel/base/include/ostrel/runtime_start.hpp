#pragma once
// The start of the process's main thread: names it "main", installs the report of a stack
// overflow, runs the program's main and turns a fatal stop that unwinds out of it into exit
// code 101.

#include <cstddef>
#include <functional>

namespace ostrel {

// Size of the alternate signal stack every thread gets, on which a stack overflow is
// reported.
inline constexpr std::size_t kSignalStackSize = 20480;

int runtime_start_main(const std::function<void()>& program_main);

// Installs the overflow report for the process (once) and the calling thread's signal
// stack. runtime_start_main and thread_spawn call it; exposed for tests.
void install_stack_overflow_report();
// Gives the calling thread's signal stack back; thread_spawn calls it as a thread ends.
void release_signal_stack();

}  // namespace ostrel
