// Built without the page-script library: pages get no bridge and no link interception.

#include "app_shared.hpp"

namespace ostrel::detail {

std::string_view default_bridge_script() { return {}; }
std::string_view default_opener_init_script() { return {}; }

}  // namespace ostrel::detail
