#pragma once
// The application context: the one read-only record from which the shell learns everything
// that is fixed about the program using it. Built once, then only read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/acl.hpp"
#include "ostrel/result.hpp"
#include "ostrel/window_definition.hpp"

namespace ostrel {

// Semantic version.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers joined by ".", empty when none
  std::string build;  // build metadata joined by ".", empty when none

  bool operator==(const SemVer&) const = default;
};
Result<SemVer> version_parse(std::string_view text);

// RGBA pixels, rows from the top, four bytes a pixel.
struct IconImage {
  std::span<const std::uint8_t> pixels;  // borrowed constant data of the program
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// --- embedded assets -------------------------------------------------------------------

struct EmbeddedAsset {
  std::string_view path;                 // "/index.html"
  std::span<const std::uint8_t> brotli;  // one Brotli stream, in read-only data
};

struct PageCspHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// Refers to constant data; moving it copies no asset bytes.
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> global_csp_hashes;
  std::span<const PageCspHashes> page_csp_hashes;
};

// The asset provider owns the table; its four operations in order.
class AssetProvider {
 public:
  explicit AssetProvider(EmbeddedAssetTable table) : table_(table) {}
  void setup() {}                                                     // asset_provider_setup
  std::optional<std::string> get(std::string_view path) const;        // asset_provider_get
  std::span<const EmbeddedAsset> iter() const { return table_.assets; }  // asset_provider_iter
  std::vector<std::string_view> csp_hashes(std::string_view path) const;  // asset_provider_csp_hashes
  const EmbeddedAssetTable& table() const { return table_; }

 private:
  EmbeddedAssetTable table_;
};

// Decompresses one Brotli stream; an error for a corrupt stream.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

// --- configuration ---------------------------------------------------------------------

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

// --- the context -----------------------------------------------------------------------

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

}  // namespace ostrel
