#pragma once
// The icon that a notification names, held to the rule for files of the user's before
// libnotify gets it. Where notifications go through the desktop portal (a confined
// session), libnotify reads an icon that names a file itself, in this process: opened
// blocking and read to its end, so a FIFO would hold the notification worker for good and
// a device would fill the memory. An icon name, or a URI of another scheme, is left alone.

#include <cstddef>
#include <string>

#include "ostrel/result.hpp"

namespace ostrel {

inline constexpr std::size_t kNotificationIconFileLimit = std::size_t{4} * 1024 * 1024;

// An error when the icon names a file (a path that exists, or a file: URI) that is not a
// regular file of at most kNotificationIconFileLimit bytes, or that cannot be opened.
Result<void> check_notification_icon(const std::string& icon);

}  // namespace ostrel
