#pragma once
// Desktop notifications through libnotify, shown one after the other on a worker thread of
// their own, so the event loop never waits for the notification server.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ostrel/notification_queue.hpp"
#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel {

class Notifier {
 public:
  Notifier() = default;
  // Shows what is still queued, then ends the worker.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Queues the notification and returns at once. An error when its icon names a file that
  // may not be read (see notification_icon.hpp), the queue has no room for it (see
  // NotificationQueue) or the worker cannot be started; failures while it is shown are not
  // reported.
  Result<void> show(DesktopNotification notification);

 private:
  void worker_main();

  std::mutex mutex_;
  std::condition_variable wake_;
  NotificationQueue queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace ostrel
