/*
 * Registers the program as a notification sender by running the registry tool as child processes,
 * each bounded by the tools' run limit. Three add runs write the sender's string values. A query
 * run then checks the notification settings key, and only when the key is not confirmed does an
 * add run set Enabled. The return value tells the caller whether that last write was attempted.
 */
#include "toast_sender.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "ostrel/fatal.hpp"
#include "ostrel/process.hpp"
#include "pelmora/config.hpp"

namespace pelmora {
namespace {

// Both registry keys are the given prefix followed by the configured identifier.
std::string key_for(std::string_view prefix) {
  return std::string(prefix) + std::string(config::kIdentifier);
}

}  // namespace

bool register_toast_sender() { return register_toast_sender(ToastSenderTools{}); }

bool register_toast_sender(const ToastSenderTools& tools) {
  const std::string toast_sender_key = key_for("HKCU\\Software\\Classes\\AppUserModelId\\");
  const std::string notification_settings_key =
      key_for("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\");

  // The icon is the running executable itself; without its path, the empty text.
  auto exe = tools.exe_path ? tools.exe_path() : ostrel::current_exe_path();
  const std::string icon = exe.ok() ? ostrel::path_display(*exe) : std::string();

  const std::array<std::pair<std::string_view, std::string>, 3> sender_values = {{
      {"DisplayName", std::string(config::kProductName)},
      {"IconUri", icon},
      {"IconBackgroundColor", "0"},
  }};
  for (const auto& [name, data] : sender_values) {
    auto command = ostrel::process_command_new(tools.program);
    // Each value is one run of the tool, "add <key> /v <name> /t REG_SZ /d <data> /f", where /f
    // overwrites an existing value without prompting.
    for (std::string_view arg : {std::string_view("add"), std::string_view(toast_sender_key),
                                 std::string_view("/v"), name, std::string_view("/t"),
                                 std::string_view("REG_SZ"), std::string_view("/d"),
                                 std::string_view(data), std::string_view("/f")}) {
      ostrel::process_command_arg(command, std::string(arg));
    }
    const auto status = ostrel::process_command_status_within(command, tools.run_limit);
    std::optional<std::string> failure;
    // A run that cannot start or exceeds the limit, and one that exits unsuccessfully, each give
    // one line on standard error; the loop still goes on to the next value.
    if (!status.ok()) {
      failure = status.error().message;
    } else if (!status->success()) {
      failure = ostrel::exit_status_text(*status);
    }
    if (failure) {
      ostrel::stderr_line("Falha ao registrar " + std::string(name) + " da notificacao: " +
                          *failure);
    }
  }

  auto query = ostrel::process_command_new(tools.program);
  ostrel::process_command_arg(query, "query");
  ostrel::process_command_arg(query, notification_settings_key);
  const auto queried = ostrel::process_command_status_within(query, tools.run_limit);
  // A query that cannot run, times out or exits unsuccessfully counts as the key being absent, so
  // Enabled is written in every doubtful case.
  const bool settings_exist = queried.ok() && queried->success();

  if (!settings_exist) {
    auto enable = ostrel::process_command_new(tools.program);
    for (const char* arg : {"add", notification_settings_key.c_str(), "/v", "Enabled", "/t",
                            "REG_DWORD", "/d", "1", "/f"}) {
      ostrel::process_command_arg(enable, arg);
    }
    // Its outcome changes nothing.
    (void)ostrel::process_command_status_within(enable, tools.run_limit);
  }
  return !settings_exist;
}

}  // namespace pelmora
