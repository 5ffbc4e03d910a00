#pragma once
// Threads with a name and a chosen stack size, and a result that survives a fatal stop.
//
// Every thread started here gets the alternate signal stack that lets a stack overflow be
// reported (see runtime_start.hpp) and, when it has a name, that name (thread_name()).

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "ostrel/fatal.hpp"
#include "ostrel/result.hpp"

namespace ostrel {

struct ThreadBuilder {
  std::optional<std::string> name;
  std::optional<std::size_t> stack_size;
};

inline ThreadBuilder thread_builder_new() { return {}; }
inline ThreadBuilder thread_builder_set_name(ThreadBuilder b, std::string name) {
  b.name = std::move(name);
  return b;
}
inline ThreadBuilder thread_builder_set_stack_size(ThreadBuilder b, std::size_t size) {
  b.stack_size = size;
  return b;
}

// What a thread ended with: its value, or the fatal stop that unwound it.
template <class T>
using ThreadOutcome = std::variant<T, FatalStop>;

namespace detail {
// Starts `body` on a new pthread; the error text is the operating system's.
Result<pthread_t> spawn_raw(const ThreadBuilder& builder, std::function<void()> body);
Result<void> join_raw(pthread_t thread);
void detach_raw(pthread_t thread);
// Runs on the new thread before the body: name, signal stack.
void thread_start_prologue(const std::optional<std::string>& name);
void thread_end_epilogue();
}  // namespace detail

template <class T>
class JoinHandle {
 public:
  JoinHandle(pthread_t thread, std::shared_ptr<std::optional<ThreadOutcome<T>>> slot)
      : thread_(thread), slot_(std::move(slot)) {}

  // Waits without a time limit. An error only when waiting itself fails.
  Result<ThreadOutcome<T>> join() && {
    if (auto waited = detail::join_raw(thread_); !waited) return waited.error();
    return std::move(**slot_);
  }
  void detach() && { detail::detach_raw(thread_); }

 private:
  pthread_t thread_;
  std::shared_ptr<std::optional<ThreadOutcome<T>>> slot_;
};

// Starts `job` on a new thread. The job's value, or the fatal stop that ended it, is kept
// for join(). Any other exception escaping the job ends the process.
template <class T>
Result<JoinHandle<T>> thread_spawn(const ThreadBuilder& builder, std::function<T()> job) {
  auto slot = std::make_shared<std::optional<ThreadOutcome<T>>>();
  auto name = builder.name;
  auto started = detail::spawn_raw(builder, [slot, job = std::move(job), name]() mutable {
    detail::thread_start_prologue(name);
    try {
      slot->emplace(std::in_place_index<0>, job());
    } catch (FatalStop& stop) {
      slot->emplace(std::in_place_index<1>, std::move(stop));
    }
    detail::thread_end_epilogue();
  });
  if (!started) return started.error();
  return JoinHandle<T>(*started, std::move(slot));
}

}  // namespace ostrel
