#pragma once
// The start-up hook: registers the program as a notification sender and, when this user's
// notification settings had to be switched on, greets the operator.

#include <string_view>

#include "ostrel/application.hpp"
#include "ostrel/result.hpp"
#include "ostrel/shell_builder.hpp"
#include "platform.hpp"

namespace pelmora {

inline constexpr std::string_view kWelcomeTitle = "Pelmora";
inline constexpr std::string_view kWelcomeBody = "Notificações do Windows ativadas para este usuário.";

// Always succeeds.
ostrel::Result<void> setup_notifications(ostrel::Application& app,
                                         const Platform& platform = default_platform());

ostrel::SetupHook setup_hook(const Platform& platform = default_platform());

}  // namespace pelmora
