/*
 * Checks the application context built from the compiled-in configuration and asset table.
 * generate_app_context turns the table and the configured values into an AppContext that holds
 * configuration, product info, icons, an AssetProvider, page API scripts and the access authority.
 * Icons and assets are compared by pointer, so the context refers to the compiled-in bytes in
 * place. app_context_copy gives a context with its own provider over the same table. The global
 * page API switch decides only whether scripts are set, and a version that does not parse ends in
 * a FatalStop whose report points into the context source.
 */
#include "app_context.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "embedded_assets.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/page_scripts.hpp"

namespace {

TEST(ContextApp, GeneratedContextHoldsTheProgramsValues) {
  // The context's provider refers to this table's entries in place, as the data() checks below
  // show.
  const ostrel::EmbeddedAssetTable table = pelmora::embedded_asset_table();
  const ostrel::AppContext context = pelmora::generate_app_context(table);

  const ostrel::AppConfiguration& config = context.config;
  EXPECT_EQ(config.product_name, "Pelmora Tessivo");
  EXPECT_EQ(config.version, "0.1.7");
  EXPECT_EQ(config.identifier, "com.morvane.pelmora.tessivo.atendimento.desk");
  EXPECT_EQ(config.identifier.size(), 44u);
  ASSERT_EQ(config.app.windows.size(), 1u);
  EXPECT_EQ(config.app.windows[0], pelmora::configured::windows()[0]);
  EXPECT_EQ(config.app.windows[0].label, "main");
  EXPECT_TRUE(config.app.global_page_api);
  EXPECT_FALSE(config.app.security.csp.has_value());
  EXPECT_FALSE(config.app.security.freeze_prototype);
  EXPECT_EQ(config.build.frontend_dist, std::filesystem::path("../src"));
  EXPECT_FALSE(config.build.dev_url.has_value());
  EXPECT_EQ(config.bundle.icons, std::vector<std::string>{"icons/icon.ico"});
  // Bundle settings absent from the configuration take the defaults that assets_test pins.
  EXPECT_EQ(config.bundle.rpm.release, "1");
  EXPECT_EQ(config.bundle.macos.minimum_system_version, "10.13");
  EXPECT_EQ(config.bundle.ios.minimum_system_version, "14.0");
  EXPECT_TRUE(config.plugins.empty());

  const ostrel::ProductInfo& info = context.product_info;
  // Product info repeats the product name and holds the version string parsed into numbers, with
  // two empty string fields.
  EXPECT_EQ(info.name, *config.product_name);
  EXPECT_EQ(info.version, (ostrel::SemVer{0, 1, 7, "", ""}));
  EXPECT_EQ(info.authors, "Morvane");
  EXPECT_EQ(info.description, "Aplicativo Windows da Pelmora - Tessivo");
  EXPECT_EQ(info.package_name, "pelmora-tessivo");

  // No app icon is configured, while both default icons are present and share the compiled-in
  // pixel buffers.
  EXPECT_FALSE(context.app_icon.has_value());
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  EXPECT_EQ(context.default_window_icon->pixels.data(),
            pelmora::default_window_icon().pixels.data());
  ASSERT_TRUE(context.default_notification_icon.has_value());
  EXPECT_EQ(context.default_notification_icon->pixels.data(),
            pelmora::notification_icon().pixels.data());

  // The table is taken over as it is: same entries, same bytes in place.
  ASSERT_TRUE(context.assets);
  EXPECT_EQ(context.assets->table().assets.data(), table.assets.data());
  EXPECT_EQ(context.assets->table().assets.size(), 1u);
  // No CSP hashes are embedded, so the index page gets an empty list; only /index.html is in the
  // table.
  EXPECT_TRUE(context.assets->csp_hashes("/index.html").empty());
  EXPECT_FALSE(context.assets->get("/other.html").has_value());
  EXPECT_TRUE(context.assets->get("/index.html").has_value());

  // Set because global_page_api is true, as the third test shows.
  EXPECT_TRUE(context.page_api_scripts.has_value());

  // The ACL grants trigger_message_alert and denies nothing, and the app's own manifest is
  // registered under "__app-acl__".
  const auto& access = context.authority.access();
  EXPECT_TRUE(access.has_own_manifest);
  EXPECT_TRUE(access.denied_map.empty());
  EXPECT_TRUE(access.allowed_map.contains("trigger_message_alert"));
  EXPECT_TRUE(context.authority.manifests().contains("__app-acl__"));
}

// The copy shares icon pixels and table bytes with the original but owns a distinct AssetProvider.
// Copying a default context that has no provider yields none.
TEST(ContextApp, CopyHoldsEveryValueWithAnAssetProviderOfItsOwn) {
  const ostrel::EmbeddedAssetTable table = pelmora::embedded_asset_table();
  const ostrel::AppContext built = pelmora::generate_app_context(table);
  const ostrel::AppContext copy = ostrel::app_context_copy(built);

  EXPECT_EQ(copy.config.identifier, built.config.identifier);
  EXPECT_EQ(copy.config.app.windows, built.config.app.windows);
  EXPECT_EQ(copy.product_info.version, built.product_info.version);
  EXPECT_EQ(copy.app_icon, built.app_icon);
  ASSERT_TRUE(copy.default_window_icon.has_value());
  EXPECT_EQ(copy.default_window_icon->pixels.data(), built.default_window_icon->pixels.data());
  ASSERT_TRUE(copy.default_notification_icon.has_value());
  EXPECT_EQ(copy.default_notification_icon->pixels.data(), built.default_notification_icon->pixels.data());
  EXPECT_EQ(copy.authority.access().allowed_map.size(), built.authority.access().allowed_map.size());
  EXPECT_EQ(copy.page_api_scripts, built.page_api_scripts);

  ASSERT_TRUE(copy.assets);
  EXPECT_NE(copy.assets.get(), built.assets.get());
  EXPECT_EQ(copy.assets->table().assets.data(), table.assets.data());
  EXPECT_FALSE(ostrel::app_context_copy(ostrel::AppContext{}).assets);
}

// With the switch on, the scripts are the core, notification and opener scripts in that order.
// With it off, there are none, and windows and permissions stay the same.
TEST(ContextApp, PageApiScriptsFollowTheGlobalPageApiSwitch) {
  const ostrel::EmbeddedAssetTable table = pelmora::embedded_asset_table();
  const ostrel::AppContext shipped = pelmora::generate_app_context(table);
  ASSERT_TRUE(shipped.page_api_scripts.has_value());
  EXPECT_EQ(*shipped.page_api_scripts,
            (std::vector<std::string_view>{ostrel::core_api_script(),
                                           ostrel::notification_api_script(),
                                           ostrel::opener_api_script()}));

  // The configuration comes back by value, so it can be edited here and passed in.
  ostrel::AppConfiguration config = pelmora::configured_configuration();
  ASSERT_TRUE(config.app.global_page_api);
  config.app.global_page_api = false;
  const ostrel::AppContext off = pelmora::generate_app_context(table, std::move(config));
  EXPECT_FALSE(off.config.app.global_page_api);
  EXPECT_FALSE(off.page_api_scripts.has_value());
  // Nothing else depends on the switch.
  EXPECT_EQ(off.config.app.windows, shipped.config.app.windows);
  EXPECT_EQ(off.authority.access().allowed_map.size(), shipped.authority.access().allowed_map.size());
}

// The context is built on a separate std::thread and used after join; its assets still point into
// the caller's table.
TEST(ContextApp, ContextThreadBodyRunsOnItsOwnThread) {
  const ostrel::EmbeddedAssetTable table = pelmora::embedded_asset_table();
  std::optional<ostrel::AppContext> context;
  std::thread thread([&] { context = pelmora::context_thread_body(table); });
  thread.join();
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->assets->table().assets.data(), table.assets.data());
  EXPECT_EQ(context->config.app.windows.size(), 1u);
}

// "0.1" fails because a patch number must follow the minor one. The FatalStop message wraps the
// parse error in a prefix, and the report names the source file of the stop and the bad string.
TEST(ContextApp, VersionThatDoesNotParseIsAFatalStop) {
  EXPECT_EQ(pelmora::parse_version_or_stop("0.1.7"), (ostrel::SemVer{0, 1, 7, "", ""}));

  testing::internal::CaptureStderr();
  try {
    (void)pelmora::parse_version_or_stop("0.1");
    // This line runs only if no exception escapes, so the catch block is where the test passes.
    ADD_FAILURE() << "no fatal stop";
  } catch (const ostrel::FatalStop& stop) {
    EXPECT_EQ(stop.message,
              "the compiled-in version does not parse: invalid semantic version \"0.1\": "
              "expected '.' after the minor version number");
  }
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("stopped at desktop/src/app_context.cpp:"), std::string::npos) << report;
  EXPECT_NE(report.find("invalid semantic version \"0.1\""), std::string::npos) << report;
}

}  // namespace
