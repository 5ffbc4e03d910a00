#pragma once
// The page scripts of the shell and of its notification and opener plugins, compiled into
// the library as constant texts. Each is a self-contained script meant to run at document
// start in a page's top frame; the texts live for the whole process.

#include <string_view>

namespace ostrel {

// The script bridge: defines window.__OSTREL_INTERNALS__.
std::string_view bridge_script();

// The page-global API window.__OSTREL__ with the core members.
std::string_view core_api_script();

// Adds window.__OSTREL__.notification; does nothing without the page-global API.
std::string_view notification_api_script();

// Adds window.__OSTREL__.opener; does nothing without the page-global API.
std::string_view opener_api_script();

// Replaces the page's Notification. Holds the marker "__TEMPLATE_windows__", which must be
// replaced by "true" or "false" before the script is run.
std::string_view notification_init_script();

// Hands links that would open a new tab (target _blank, Ctrl or Shift click) to the opener.
std::string_view opener_init_script();

}  // namespace ostrel
