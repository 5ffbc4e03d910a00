#pragma once
// The configuration of the program using the shell, as its configuration file gives it:
// product, version and identifier, the windows and security settings, the build and bundle
// settings and each plugin's own settings; and the product's name, version and description.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/version.hpp"
#include "ostrel/window_definition.hpp"

namespace ostrel {

using ContentSecurityPolicy = std::variant<std::string, std::map<std::string, std::string>>;

struct SecuritySettings {
  std::optional<ContentSecurityPolicy> csp;
  std::optional<ContentSecurityPolicy> dev_csp;
  bool freeze_prototype = false;
};

struct AppSettings {
  std::vector<WindowDefinition> windows;
  bool global_page_api = false;
  SecuritySettings security;
};

struct BuildSettings {
  std::optional<std::filesystem::path> frontend_dist;  // the front-end folder
  std::optional<std::string> dev_url;
};

struct RpmBundleSettings {
  std::string release = "1";
  std::uint32_t epoch = 0;
  std::map<std::string, std::string> files;
};
struct IosBundleSettings {
  std::string minimum_system_version = "14.0";
};
struct MacosDmgSettings {
  std::uint32_t window_width = 660, window_height = 400;
  std::uint32_t app_x = 180, app_y = 170;
  std::uint32_t applications_folder_x = 480, applications_folder_y = 170;
};
struct MacosBundleSettings {
  std::string minimum_system_version = "10.13";
  MacosDmgSettings dmg;
  bool hardened_runtime = true;
  std::map<std::string, std::string> files;
};
RpmBundleSettings rpm_bundle_defaults();
IosBundleSettings ios_bundle_defaults();
MacosBundleSettings macos_bundle_defaults();

struct BundleSettings {
  std::vector<std::string> icons;
  RpmBundleSettings rpm;
  MacosBundleSettings macos;
  IosBundleSettings ios;
  std::map<std::string, std::string> deb_files;
  std::map<std::string, std::string> appimage_files;
};

struct AppConfiguration {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  AppSettings app;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, nlohmann::json> plugins;  // settings handed to each plugin
};

struct ProductInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

}  // namespace ostrel
