#include "task_queue.hpp"

#include <glib.h>

#include "callback_guard.hpp"

namespace ostrel {

void TaskQueue::set_loop_thread() {
  std::lock_guard lock(mutex_);
  loop_thread_ = std::this_thread::get_id();
}

bool TaskQueue::on_loop_thread() const {
  std::lock_guard lock(mutex_);
  return loop_thread_ == std::this_thread::get_id();
}

bool TaskQueue::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return false;  // the task is destroyed here, outside the lock
  }
  tasks_.push_back(std::move(task));
  if (!scheduled_) {
    scheduled_ = true;
    // The source keeps the queue alive until it has run; g_idle_add wakes the loop.
    auto* keep = new std::shared_ptr<TaskQueue>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &TaskQueue::drain_callback, keep, [](void* data) {
      delete static_cast<std::shared_ptr<TaskQueue>*>(data);
    });
  }
  return true;
}

int TaskQueue::drain_callback(void* data) {
  (*static_cast<std::shared_ptr<TaskQueue>*>(data))->drain();
  return G_SOURCE_REMOVE;
}

void TaskQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (closed_) return;
    batch.swap(tasks_);
  }
  for (auto& task : batch) {
    if (closed()) break;  // a task ended the loop: the rest is dropped with the queue
    guarded([&] { task(); });
  }
}

void TaskQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
}

bool TaskQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace ostrel
