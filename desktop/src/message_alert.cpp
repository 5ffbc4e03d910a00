#include "message_alert.hpp"

#include <utility>

#include "ostrel/app_state.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/plugins/notification.hpp"
#include "ostrel/windows.hpp"
#include "pelmora/config.hpp"
#include "title_blink.hpp"

namespace pelmora {

void trigger_message_alert(ostrel::ApplicationHandle app, std::string sender,
                           const Platform& platform) {
  std::string body = std::move(sender);
  body.append(kAlertBodySuffix);

  if (auto window = ostrel::shell_find_window(app, config::kWindowLabel)) {
    TitleBlinkJob job{ostrel::window_handle_clone(*window), config::kBaseTitle};
    auto started = platform.spawn_detached(
        [job = std::move(job), platform]() mutable {
          title_blink_thread_main(std::move(job), platform);
        });
    // Without a thread of its own the blink is skipped: the notification and the page's
    // answer do not depend on it, so the alert goes on with one line on standard error.
    if (!started) ostrel::stderr_line(std::string(kBlinkStartFailure) + started.error().message);
  }

  auto state = ostrel::app_state_require<ostrel::NotificationState>(app);
  ostrel::NotificationRequest request{ostrel::app_handle_clone(state->app),
                                      ostrel::notification_request_default()};
  request.data.title = std::string(kAlertNotificationTitle);
  request.data.body = body;

  if (auto shown = ostrel::notification_show(std::move(request)); !shown) {
    ostrel::stderr_line("Falha ao exibir notificacao do Windows (AUMID=" +
                        std::string(config::kIdentifier) + "): " + shown.error().message);
  }
}

}  // namespace pelmora
