#pragma once
// The new-message alert: a notification naming the sender, and the title blink of window
// `main`.

#include <string>
#include <string_view>

#include "ostrel/shell.hpp"
#include "platform.hpp"

namespace pelmora {

inline constexpr std::string_view kAlertNotificationTitle = "⚠️ Nova mensagem";
inline constexpr std::string_view kAlertBodySuffix = " enviou uma nova mensagem.";

// Starts the blink (when window `main` exists) and hands the notification over; returns
// without waiting for either.
void trigger_message_alert(ostrel::ApplicationHandle app, std::string sender,
                           const Platform& platform = default_platform());

}  // namespace pelmora
