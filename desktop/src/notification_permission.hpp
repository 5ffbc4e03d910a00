#pragma once
// The program's command that asks for the permission to show native notifications.

#include <string>

#include "ostrel/application.hpp"
#include "ostrel/result.hpp"

namespace pelmora {

// The name of the resulting permission state: always "Granted" here.
ostrel::Result<std::string> request_native_notification_permission(ostrel::ApplicationHandle app);

}  // namespace pelmora
