#pragma once
// The application context: the one read-only record from which the shell learns everything
// that is fixed about the program using it. Built once, then only read.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/acl.hpp"
#include "ostrel/app_configuration.hpp"
#include "ostrel/assets.hpp"
#include "ostrel/version.hpp"

namespace ostrel {

// RGBA pixels, rows from the top, four bytes a pixel.
struct IconImage {
  std::span<const std::uint8_t> pixels;  // borrowed constant data of the program
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppConfiguration config;
  ProductInfo product_info;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<IconImage> default_window_icon;
  // The image of every notification that names no icon of its own.
  std::optional<IconImage> default_notification_icon;
  PermissionAuthority authority;
  std::unique_ptr<AssetProvider> assets;
  std::optional<std::vector<std::string_view>> page_api_scripts;
};

// A whole copy of `context`, with an asset provider of its own over the same table: for a
// caller that starts the shell many times on one context built once.
AppContext app_context_copy(const AppContext& context);

}  // namespace ostrel
