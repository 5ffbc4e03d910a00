#pragma once
// Tasks handed to the event-loop thread from any thread, run in the order they were posted.
// Once the loop has ended the queue is closed: queued tasks are destroyed unrun and later
// posts are refused.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel {

class TaskQueue : public std::enable_shared_from_this<TaskQueue> {
 public:
  // The calling thread is the one that runs the default main context's loop.
  void set_loop_thread();
  bool on_loop_thread() const;

  // From any thread. False, and the task is destroyed unrun, once the queue is closed.
  bool post(std::function<void()> task);

  void close();
  bool closed() const;

 private:
  static int drain_callback(void* data);
  void drain();

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
  std::thread::id loop_thread_;
};

}  // namespace ostrel
