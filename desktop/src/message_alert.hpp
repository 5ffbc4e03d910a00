#pragma once
// The new-message alert: a notification naming the sender, and the title blink of window
// `main`.

#include <string>
#include <string_view>

#include "ostrel/application.hpp"
#include "platform.hpp"

namespace pelmora {

inline constexpr std::string_view kAlertNotificationTitle = "⚠️ Nova mensagem";
inline constexpr std::string_view kAlertBodySuffix = " enviou uma nova mensagem.";
// The line written when the blink's thread cannot be started, before the system's text.
inline constexpr std::string_view kBlinkStartFailure = "Falha ao iniciar o piscar do titulo: ";

// Starts the blink (when window `main` exists) and hands the notification over; returns
// without waiting for either. A blink whose thread cannot be started is skipped with one
// line on standard error; the notification is shown all the same.
void trigger_message_alert(ostrel::ApplicationHandle app, std::string sender,
                           const Platform& platform = default_platform());

}  // namespace pelmora
