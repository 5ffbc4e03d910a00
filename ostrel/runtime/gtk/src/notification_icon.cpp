#include "notification_icon.hpp"

#include <glib.h>

#include <optional>

#include "ostrel/file_read.hpp"

namespace ostrel {

namespace {

// The file that libnotify takes the icon for: a URI with "://" is one (a file: URI names a
// local file), otherwise a path that exists is one, and anything else is an icon name.
std::optional<std::string> icon_file(const std::string& icon) {
  if (icon.find("://") != std::string::npos) {
    gchar* path = g_filename_from_uri(icon.c_str(), nullptr, nullptr);
    if (!path) return std::nullopt;  // not a file: URI
    std::string out(path);
    g_free(path);
    return out;
  }
  if (icon.empty() || !g_file_test(icon.c_str(), G_FILE_TEST_EXISTS)) return std::nullopt;
  return icon;
}

}  // namespace

Result<void> check_notification_icon(const std::string& icon) {
  auto file = icon_file(icon);
  if (!file) return {};
  auto checked = check_regular_file(*file, kNotificationIconFileLimit);
  switch (checked.status) {
    case FileReadStatus::Read:
    case FileReadStatus::Missing: return {};  // gone meanwhile: an icon that shows nothing
    case FileReadStatus::NotRegular:
      return make_error("the notification's icon names a file that is not a regular file");
    case FileReadStatus::TooLarge:
      return make_error("the notification's icon file is too large (at most " +
                        std::to_string(kNotificationIconFileLimit) + " bytes)");
    case FileReadStatus::Failed: break;
  }
  return make_error("cannot open the notification's icon file: " + checked.error);
}

}  // namespace ostrel
