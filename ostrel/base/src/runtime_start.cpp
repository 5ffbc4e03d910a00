/*
 * Reports a stack overflow instead of a silent crash. A SIGSEGV or SIGBUS handler, installed once
 * per process, runs on a per-thread alternate stack and compares the fault address with the
 * thread's recorded stack bounds. Because the signal stack and the bounds are thread-local, each
 * thread must call install_stack_overflow_report itself, and release_signal_stack before it ends.
 */
#include "ostrel/runtime_start.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ostrel/fatal.hpp"

namespace ostrel {
namespace {

// The lowest usable address of this thread's stack; a fault just below it is an overflow.
thread_local std::uintptr_t stack_low = 0;
thread_local std::uintptr_t guard_size = 0;
thread_local void* signal_stack = nullptr;

void write_text(const char* text) {
  ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void on_fault(int signo, siginfo_t* info, void*) {
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t margin = guard_size + 64 * 1024;
  // An overflow is a fault from guard_size plus 64 KiB below the stack's lowest address up to one
  // page above it. With a 4096-byte guard that is stack_low - 69632 through stack_low + 4095. A
  // stack_low of 0, meaning the bounds could not be read, never counts as an overflow.
  if (stack_low != 0 && addr < stack_low + 4096 && addr + margin >= stack_low) {
    write_text("\nthread '");
    write_text(current_thread_name_for_signal());
    write_text("' has overflowed its stack\nfatal error: stack overflow\n");
    // The default action is restored first so that no installed SIGABRT handler runs before the
    // process ends.
    signal(SIGABRT, SIG_DFL);
    abort();
  }
  // Not an overflow: let the fault happen again with the default action.
  signal(signo, SIG_DFL);
}

void record_stack_bounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
    stack_low = reinterpret_cast<std::uintptr_t>(addr);
  }
  if (pthread_attr_getguardsize(&attr, &guard) == 0) guard_size = guard;
  pthread_attr_destroy(&attr);
}

}  // namespace

void install_stack_overflow_report() {
  static std::once_flag handlers;
  std::call_once(handlers, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
  });
  if (signal_stack == nullptr) {
    signal_stack = std::malloc(kSignalStackSize);
    if (signal_stack != nullptr) {
      stack_t alt;
      alt.ss_sp = signal_stack;
      alt.ss_size = kSignalStackSize;
      alt.ss_flags = 0;
      sigaltstack(&alt, nullptr);
    }
  }
  record_stack_bounds();
}

void release_signal_stack() {
  if (signal_stack == nullptr) return;
  stack_t off;
  std::memset(&off, 0, sizeof off);
  off.ss_flags = SS_DISABLE;
  // The buffer is freed only once the kernel no longer uses it as the signal stack; if disabling
  // fails, it stays allocated.
  if (sigaltstack(&off, nullptr) == 0) {
    std::free(signal_stack);
    signal_stack = nullptr;
  }
}

int runtime_start_main(const std::function<void()>& program_main) {
  set_current_thread_name("main");
  install_stack_overflow_report();
  try {
    program_main();
  } catch (const FatalStop&) {
    return kFatalExitCode;
  }
  return 0;
}

}  // namespace ostrel
