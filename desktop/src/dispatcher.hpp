#pragma once
// The handler of the program's own page commands.

#include "ostrel/command_call.hpp"
#include "ostrel/shell_builder.hpp"
#include "platform.hpp"

namespace pelmora {

inline constexpr std::string_view kTriggerMessageAlert = "trigger_message_alert";
inline constexpr std::string_view kRequestNativeNotificationPermission =
    "request_native_notification_permission";

// True when the command is one of the program's two: the call has then been answered
// exactly once. False for any other name: nothing was answered, and the shell answers.
bool dispatch_command(ostrel::CommandCall& call, const Platform& platform = default_platform());

// The same, for a caller that hands the call over for good instead of keeping it.
bool dispatch_command_once(ostrel::CommandCall call, const Platform& platform = default_platform());

// The dispatcher as the shell's command handler.
ostrel::CommandHandler command_handler(const Platform& platform = default_platform());

}  // namespace pelmora
