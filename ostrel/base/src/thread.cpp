/*
 * Wraps pthreads. spawn_raw moves the body to the heap, since pthread_create passes a single
 * pointer, and thread_trampoline takes it back into a unique_ptr that frees it when the thread
 * ends. Errors carry the strerror text together with the error number.
 */
#include "ostrel/thread.hpp"

#include <cstring>
#include <exception>
#include <string>

#include "ostrel/runtime_start.hpp"

namespace ostrel::detail {
namespace {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

void* thread_trampoline(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  try {
    (*body)();
  } catch (...) {
    // thread_spawn's wrapper already catches FatalStop, so any exception reaching here ends the
    // process rather than unwinding out of the thread function.
    std::terminate();
  }
  return nullptr;
}

}  // namespace

Result<pthread_t> spawn_raw(const ThreadBuilder& builder, std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return make_error(os_error_text(rc));
  if (builder.stack_size) {
    if (int rc = pthread_attr_setstacksize(&attr, *builder.stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return make_error(os_error_text(rc));
    }
  }
  auto* heap_body = new std::function<void()>(std::move(body));
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, thread_trampoline, heap_body);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so the trampoline will not free the body.
    delete heap_body;
    return make_error(os_error_text(rc));
  }
  return thread;
}

Result<void> join_raw(pthread_t thread) {
  // No exit value is fetched here; the result travels through the JoinHandle's shared slot.
  if (int rc = pthread_join(thread, nullptr); rc != 0) return make_error(os_error_text(rc));
  return {};
}

void detach_raw(pthread_t thread) { pthread_detach(thread); }

void thread_start_prologue(const std::optional<std::string>& name) {
  if (name) set_current_thread_name(*name);
  install_stack_overflow_report();
}

void thread_end_epilogue() { release_signal_stack(); }

}  // namespace ostrel::detail
