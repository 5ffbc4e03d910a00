/*
 * Assembles the application context that the shell starts from. The configuration comes from
 * compile-time constants and configured tables. Product info and the version come from config
 * constants, and the version is parsed at run time. The permission authority is compiled from the
 * generated manifest and access tables. The page API scripts are chosen from the app settings.
 */
#include "app_context.hpp"

#include "ostrel/page_scripts.hpp"

#include <memory>
#include <utility>

#include "embedded_assets.hpp"
#include "ostrel/fatal.hpp"
#include "pelmora/config.hpp"
#include "permission_tables.hpp"

namespace pelmora {

// A version that does not parse stops the program with the parser's message, so every caller gets
// a valid SemVer and never an error value.
ostrel::SemVer parse_version_or_stop(std::string_view text) {
  auto version = ostrel::version_parse(text);
  if (!version) {
    ostrel::fatal_stop_with("the compiled-in version does not parse", version.error().message);
  }
  return std::move(version).value();
}

// When global_page_api is off, this returns nullopt rather than an empty list. When it is on, the
// three scripts come in a fixed order: core first, then notification, then opener.
std::optional<std::vector<std::string_view>> page_api_scripts(const ostrel::AppSettings& app) {
  if (!app.global_page_api) return std::nullopt;
  return std::vector<std::string_view>{ostrel::core_api_script(), ostrel::notification_api_script(),
                                       ostrel::opener_api_script()};
}

// There is no dev URL, and the deb and AppImage file maps are empty. The rpm, macOS and iOS bundle
// settings are the library defaults; only the icons come from configured tables.
ostrel::AppConfiguration configured_configuration() {
  std::string product_name(config::kProductName);
  std::string version(config::kVersion);
  std::string identifier(config::kIdentifier);

  std::vector<ostrel::WindowDefinition> windows = configured::windows();

  ostrel::AppSettings app{
      .windows = std::move(windows),
      .global_page_api = configured::global_page_api(),
      .security = configured::security(),
  };

  // An absent frontend dist stays absent rather than becoming an empty path.
  const std::optional<std::string_view> dist = configured::frontend_dist();
  ostrel::BuildSettings build{
      .frontend_dist = dist ? std::optional(std::filesystem::path(*dist)) : std::nullopt,
      .dev_url = std::nullopt,
  };

  std::vector<std::string> icons;
  for (std::string_view icon : configured::bundle_icons()) icons.emplace_back(icon);
  std::map<std::string, std::string> deb_files;
  std::map<std::string, std::string> appimage_files;
  ostrel::RpmBundleSettings rpm = ostrel::rpm_bundle_defaults();
  ostrel::MacosBundleSettings macos = ostrel::macos_bundle_defaults();
  ostrel::IosBundleSettings ios = ostrel::ios_bundle_defaults();
  ostrel::BundleSettings bundle{
      .icons = std::move(icons),
      .rpm = std::move(rpm),
      .macos = std::move(macos),
      .ios = std::move(ios),
      .deb_files = std::move(deb_files),
      .appimage_files = std::move(appimage_files),
  };

  std::map<std::string, nlohmann::json> plugins = configured::plugins();

  return ostrel::AppConfiguration{
      .product_name = std::move(product_name),
      .version = std::move(version),
      .identifier = std::move(identifier),
      .app = std::move(app),
      .build = std::move(build),
      .bundle = std::move(bundle),
      .plugins = std::move(plugins),
  };
}

ostrel::AppContext generate_app_context(ostrel::EmbeddedAssetTable assets) {
  return generate_app_context(assets, configured_configuration());
}

// Product info is read from the config namespace constants, not from the config argument, so
// passing a different configuration changes neither the name nor the version.
ostrel::AppContext generate_app_context(ostrel::EmbeddedAssetTable assets,
                                        ostrel::AppConfiguration config) {
  auto provider = std::make_unique<ostrel::AssetProvider>(assets);

  ostrel::ProductInfo product_info;
  product_info.name = std::string(config::kProductName);
  product_info.version = parse_version_or_stop(std::string(config::kVersion));
  product_info.authors = config::kAuthors;
  product_info.description = config::kDescription;
  product_info.package_name = config::kPackageName;

  ostrel::ManifestMap manifests = build_manifest_map();
  ostrel::ResolvedAccess access = build_resolved_access();
  ostrel::PermissionAuthority authority =
      ostrel::permission_authority_new(std::move(manifests), std::move(access));

  ostrel::AppContext context;
  // The scripts are read from config.app before config is moved into the context; after the move,
  // this read would see a moved-from object.
  std::optional<std::vector<std::string_view>> scripts = page_api_scripts(config.app);
  context.config = std::move(config);
  context.product_info = std::move(product_info);
  // No app icon is set; the window and notification icons come from their own functions.
  context.app_icon = std::nullopt;
  context.default_window_icon = default_window_icon();
  context.default_notification_icon = notification_icon();
  context.authority = std::move(authority);
  context.assets = std::move(provider);
  context.page_api_scripts = std::move(scripts);
  return context;
}

ostrel::AppContext context_thread_body(ostrel::EmbeddedAssetTable assets) {
  return generate_app_context(assets);
}

}  // namespace pelmora
