#pragma once
// The notifications that a runtime has taken and not yet handed to the notification server.
// A page can ask for notifications faster than the server shows them (or while no server
// answers), so the queue has a bound; past it a show is refused with an error for the
// caller, and nothing that was taken is dropped.
//
// Both runtimes keep one; it is not locked: its owner guards it.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel {

// At most this many notifications wait, holding at most kNotificationQueueBytes between
// them. A notification server takes about 9 ms for one (dunst, with the program's icon as
// the image); a burst of 200 alerts in just over a second left 119 waiting at the most, and
// 256 take at most some 2.5 s to be handed over. An operator's notification holds some
// hundred bytes of text; the bytes bound is there for the page that sends a body of
// megabytes, which the worker would copy several times over (escaped as markup, then as
// the D-Bus message).
inline constexpr std::size_t kNotificationQueueLimit = 256;
inline constexpr std::size_t kNotificationQueueBytes = std::size_t{1024} * 1024;

// The bytes that a waiting notification holds: its texts. The image is the program's own
// constant data, borrowed and not copied.
inline std::size_t notification_bytes(const DesktopNotification& n) {
  return n.app_name.size() + n.desktop_entry.size() + n.title.size() + n.body.size() +
         (n.icon ? n.icon->size() : 0);
}

class NotificationQueue {
 public:
  // Takes the notification, or refuses it when it is larger than the bytes bound by itself,
  // or when the queue has no room for it.
  Result<void> push(DesktopNotification notification) {
    const std::size_t size = notification_bytes(notification);
    if (size > kNotificationQueueBytes) {
      return make_error("the notification is too large: " + std::to_string(size) +
                        " bytes of text (at most " + std::to_string(kNotificationQueueBytes) + ")");
    }
    if (items_.size() >= kNotificationQueueLimit || bytes_ + size > kNotificationQueueBytes) {
      return make_error("too many notifications are waiting to be shown (at most " +
                        std::to_string(kNotificationQueueLimit) + " notifications and " +
                        std::to_string(kNotificationQueueBytes) + " bytes)");
    }
    bytes_ += size;
    items_.emplace_back(std::move(notification), size);
    return {};
  }

  // The oldest notification, taken out of the queue.
  std::optional<DesktopNotification> pop() {
    if (items_.empty()) return std::nullopt;
    auto [notification, size] = std::move(items_.front());
    items_.pop_front();
    bytes_ -= size;
    return std::move(notification);
  }

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::deque<std::pair<DesktopNotification, std::size_t>> items_;
  std::size_t bytes_ = 0;
};

}  // namespace ostrel
