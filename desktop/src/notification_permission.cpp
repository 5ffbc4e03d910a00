/*
 * Asks the notification plugin for permission and returns the resulting state's name as text; the
 * application's notification state is required first, though its value is not used.
 */
#include "notification_permission.hpp"

#include "ostrel/app_state.hpp"
#include "ostrel/plugins/notification.hpp"

namespace pelmora {

ostrel::Result<std::string> request_native_notification_permission(ostrel::ApplicationHandle app) {
  (void)ostrel::app_state_require<ostrel::NotificationState>(app);
  const auto state = ostrel::notification_permission_request();
  return std::string(ostrel::notification_permission_state_name(state));
}

}  // namespace pelmora
