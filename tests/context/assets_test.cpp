/*
 * Tests the embedded asset layer. AssetProvider serves Brotli-compressed entries by exact path,
 * merges the table's global CSP hashes with a page's own, and writes an undecodable stream to
 * standard error instead of returning content. brotli_decompress is checked directly against
 * empty, truncated, padded and garbage streams. The bundle defaults are pinned value by value, and
 * fixtures read from CONTEXT_FIXTURE_DIR supply the expected decompressed bytes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_assets.hpp"
#include "ostrel/context.hpp"

namespace {

// Binary mode keeps the bytes exact for comparison with decompressed output; a missing file gives
// an empty string.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(CONTEXT_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ContextAssets, GetDecompressesKnownPathsAndGivesNothingForOthers) {
  const ostrel::AssetProvider provider(context_test::fixture_asset_table());
  const auto page = provider.get("/page.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, read_fixture("page.html"));
  EXPECT_EQ(provider.get("/script.js"), read_fixture("script.js"));

  // Lookups are exact and case-sensitive, with no added slash and no fallback for an empty or root
  // path.
  for (std::string_view unknown : {"/missing.html", "page.html", "/PAGE.html", "", "/"}) {
    EXPECT_FALSE(provider.get(unknown).has_value()) << unknown;
  }
  ASSERT_EQ(provider.iter().size(), 2u);
  EXPECT_EQ(provider.iter()[0].path, "/page.html");
  // Entries keep table order, and the stored compressed form is smaller than the page.
  EXPECT_LT(provider.iter()[0].brotli.size(), page->size());
}

TEST(ContextAssets, CspHashesAreTheGlobalListAndThePagesOwn) {
  // A fixture table with no hashes gives an empty list.
  EXPECT_TRUE(
      ostrel::AssetProvider(context_test::fixture_asset_table()).csp_hashes("/page.html").empty());

  // Static storage outlasts the provider, which only refers to these arrays through the table.
  static constexpr std::string_view global[] = {"'sha256-global'"};
  static constexpr std::string_view own[] = {"'sha256-page-1'", "'sha256-page-2'"};
  static const ostrel::PageCspHashes pages[] = {{"/page.html", own}};
  ostrel::EmbeddedAssetTable table = context_test::fixture_asset_table();
  table.global_csp_hashes = global;
  table.page_csp_hashes = pages;
  const ostrel::AssetProvider provider(table);
  EXPECT_EQ(
      provider.csp_hashes("/page.html"),
      (std::vector<std::string_view>{"'sha256-global'", "'sha256-page-1'", "'sha256-page-2'"}));
  // A page with no entry of its own still gets the global hashes; for a page that has one, the
  // global hashes come first.
  EXPECT_EQ(provider.csp_hashes("/script.js"), std::vector<std::string_view>{"'sha256-global'"});
}

TEST(ContextAssets, BrokenStreamsAreErrors) {
  const auto& good = context_test::fixture_asset_table().assets[0].brotli;
  // Half the stream cuts it off mid-data, one zero byte follows a complete stream, and XOR with
  // 0x5a alters one byte a third of the way in.
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<std::uint8_t> trailing(good.begin(), good.end());
  trailing.push_back(0x00);
  std::vector<std::uint8_t> flipped(good.begin(), good.end());
  flipped[flipped.size() / 3] ^= 0x5a;

  // An empty stream counts as truncated. Messages are prefix-matched, so detail after them is
  // allowed.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{}, "Brotli: the stream is truncated"},
      {truncated, "Brotli: the stream is truncated"},
      {trailing, "Brotli: 1 bytes after the end of the stream"},
      {{0xff, 0xff, 0xff, 0xff}, "Brotli: corrupt stream"},
  };
  for (const auto& [stream, message] : cases) {
    auto r = ostrel::brotli_decompress(stream);
    ASSERT_FALSE(r.ok()) << message;
    // rfind(message, 0) == 0 holds only when the error starts with message.
    EXPECT_EQ(r.error().message.rfind(message, 0), 0u) << r.error().message;
  }
  // A flipped byte either fails to decode or decodes to something else; never a crash.
  auto r = ostrel::brotli_decompress(flipped);
  if (r.ok()) {
    EXPECT_NE(*r, read_fixture("page.html"));
  }

  // The provider gives nothing for an asset whose stream does not decode.
  static const ostrel::EmbeddedAsset broken[] = {{"/index.html", truncated}};
  const ostrel::AssetProvider provider(ostrel::EmbeddedAssetTable{broken, {}, {}});
  testing::internal::CaptureStderr();
  // A failed decode gives no content and one stderr line: the path, then the Brotli error.
  EXPECT_FALSE(provider.get("/index.html").has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "embedded asset /index.html: Brotli: the stream is truncated\n");
}

TEST(ContextAssets, BundleDefaults) {
  const auto rpm = ostrel::rpm_bundle_defaults();
  EXPECT_EQ(rpm.release, "1");
  EXPECT_EQ(rpm.epoch, 0u);
  EXPECT_TRUE(rpm.files.empty());
  EXPECT_EQ(ostrel::ios_bundle_defaults().minimum_system_version, "14.0");
  const auto mac = ostrel::macos_bundle_defaults();
  EXPECT_EQ(mac.minimum_system_version, "10.13");
  EXPECT_EQ(mac.dmg.window_width, 660u);
  EXPECT_EQ(mac.dmg.window_height, 400u);
  EXPECT_EQ(mac.dmg.app_x, 180u);
  EXPECT_EQ(mac.dmg.app_y, 170u);
  EXPECT_EQ(mac.dmg.applications_folder_x, 480u);
  EXPECT_EQ(mac.dmg.applications_folder_y, 170u);
  EXPECT_TRUE(mac.hardened_runtime);
  EXPECT_TRUE(mac.files.empty());
}

}  // namespace
