#include <memory>

#include "ostrel/context.hpp"

namespace ostrel {

AppContext app_context_copy(const AppContext& context) {
  // Binds every member by name: a member added to AppContext and not copied here does not
  // compile.
  const auto& [config, product_info, app_icon, default_window_icon, default_notification_icon, authority,
               assets, page_api_scripts] = context;
  return AppContext{
      .config = config,
      .product_info = product_info,
      .app_icon = app_icon,
      .default_window_icon = default_window_icon,
      .default_notification_icon = default_notification_icon,
      .authority = authority,
      .assets = assets ? std::make_unique<AssetProvider>(*assets) : nullptr,
      .page_api_scripts = page_api_scripts,
  };
}

}  // namespace ostrel
