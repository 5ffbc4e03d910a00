#pragma once
// Where the runtime's requests enter the shell: page calls, and requests to the shell's own
// content origin. shell_builder_run connects both to the runtime's hooks (loop thread).

#include <optional>
#include <string_view>

#include "ostrel/application.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel {

// The runtime hands every page call here (loop thread).
void shell_route_command_call(const ApplicationHandle& app, PageCall call);

// The shell's asset lookup: the request path without query and fragment; "" and "/" mean
// "index.html"; a missing path falls back to path + ".html", path + "/index.html", then
// "index.html". Served as text/html without a content-security policy.
std::optional<ServedAsset> shell_get_asset(const ApplicationHandle& app, std::string_view path);

}  // namespace ostrel
