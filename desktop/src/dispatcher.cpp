/*
 * Routes the program's two page commands by name to their handlers and answers each such call,
 * leaving every other command unanswered for the shell. alert_branch reads the "app" and "sender"
 * arguments and replies null once the alert has been started, while permission_branch replies with
 * the permission state's name. command_handler wraps the dispatcher, with its own copy of the
 * platform, as the shell's handler.
 */
#include "dispatcher.hpp"

#include <cstring>
#include <utility>

#include "message_alert.hpp"
#include "notification_permission.hpp"
#include "ostrel/application.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"

namespace pelmora {
namespace {

// Byte-exact comparison; the length test comes first so memcmp never reads past the shorter text.
bool names(const std::string& command, std::string_view name) {
  return command.size() == name.size() && std::memcmp(command.data(), name.data(), name.size()) == 0;
}

void alert_branch(ostrel::CommandCall& call, const Platform& platform) {
  ostrel::ApplicationHandle app = ostrel::command_arg_app_handle(ostrel::command_arg(call, "app"));
  auto sender = ostrel::command_arg_string(ostrel::command_arg(call, "sender"));
  if (!sender) {
    ostrel::command_reply_error(call.reply, sender.error().message);
    return;
  }
  trigger_message_alert(std::move(app), std::move(*sender), platform);
  ostrel::command_reply_null(call.reply);
}

void permission_branch(ostrel::CommandCall& call) {
  ostrel::ApplicationHandle app = ostrel::command_arg_app_handle(ostrel::command_arg(call, "app"));
  ostrel::command_reply_string(call.reply, request_native_notification_permission(std::move(app)));
}

}  // namespace

bool dispatch_command(ostrel::CommandCall& call, const Platform& platform) {
  const std::string& command = call.message.command;
  // The two names differ in length (38 and 21 bytes), so the size picks at most one candidate, and
  // a different name of that same size returns false without touching the call.
  if (command.size() == kRequestNativeNotificationPermission.size()) {
    if (!names(command, kRequestNativeNotificationPermission)) return false;
    permission_branch(call);
    return true;
  }
  if (command.size() == kTriggerMessageAlert.size()) {
    if (!names(command, kTriggerMessageAlert)) return false;
    alert_branch(call, platform);
    return true;
  }
  return false;
}

bool dispatch_command_once(ostrel::CommandCall call, const Platform& platform) {
  return dispatch_command(call, platform);
}

ostrel::CommandHandler command_handler(const Platform& platform) {
  return [platform](ostrel::CommandCall& call) { return dispatch_command(call, platform); };
}

}  // namespace pelmora
