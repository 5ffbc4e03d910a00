// The shell's own scripts, from the page-script library.

#include "app_shared.hpp"
#include "ostrel/page_scripts.hpp"

namespace ostrel::detail {

std::string_view default_bridge_script() { return bridge_script(); }
std::string_view default_opener_init_script() { return opener_init_script(); }

}  // namespace ostrel::detail
