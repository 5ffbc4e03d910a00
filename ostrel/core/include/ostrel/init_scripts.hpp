#pragma once
// The scripts the shell puts into pages: the init scripts every page view starts with, and
// the expression that carries a value into a script as data.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/application.hpp"

namespace ostrel {

// The init scripts of a page view: the bridge script with key and labels, the context's
// page API scripts, every plugin's page script, and the prototype freeze when configured.
std::vector<std::string> shell_init_scripts(const ApplicationHandle& app,
                                            std::string_view window_label,
                                            std::string_view webview_label);

// A JavaScript expression that yields `value` as data: JSON.parse of a JSON string
// literal, escaped so that no value can end the literal or the script.
std::string js_json_data_expression(const nlohmann::json& value);

}  // namespace ostrel
