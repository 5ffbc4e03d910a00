/*
 * Builds the start-up hook, which registers the program as a notification sender and shows a
 * welcome notification only when register_toast_sender reports that the settings had to be
 * switched on.
 */
#include "setup_hook.hpp"

#include <string>
#include <utility>

#include "ostrel/app_state.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/plugins/notification.hpp"

namespace pelmora {

ostrel::Result<void> setup_notifications(ostrel::Application& app, const Platform& platform) {
  if (!platform.register_toast_sender()) return {};

  auto state = ostrel::app_state_require<ostrel::NotificationState>(app.handle());
  ostrel::NotificationRequest request{ostrel::app_handle_clone(state->app),
                                      ostrel::notification_request_default()};
  request.data.title = std::string(kWelcomeTitle);
  request.data.body = std::string(kWelcomeBody);
  // A failed welcome costs one line on standard error, and setup still succeeds, so start-up never
  // stops here.
  if (auto shown = ostrel::notification_show(std::move(request)); !shown) {
    ostrel::stderr_line("Falha ao enviar notificacao inicial: " + shown.error().message);
  }
  return {};
}

ostrel::SetupHook setup_hook(const Platform& platform) {
  return [platform](ostrel::Application& app) { return setup_notifications(app, platform); };
}

}  // namespace pelmora
