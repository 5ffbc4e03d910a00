// The data generated at build time from files of the repository: the window and
// notification icons, the launcher page and the settings of app.json.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "embedded_assets.hpp"
#include "pelmora/config.hpp"

namespace {

// Reads the whole file as bytes through a stringstream. A path that cannot be opened gives an
// empty vector, not an error: the page test catches this with its emptiness check, and ico_entries
// throws from file.at() on the empty buffer.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return {text.begin(), text.end()};
}

// size is the edge length in pixels taken from the directory entry, and data holds that image's
// raw bytes, which the tests decode as PNG.
struct IcoEntry {
  std::uint32_t size;
  std::vector<std::uint8_t> data;
};

// The images of an .ico file, in file order.
std::vector<IcoEntry> ico_entries(const std::vector<std::uint8_t>& file) {
  // Little-endian reads. Because they go through at(), a truncated file throws std::out_of_range
  // instead of reading past the end.
  auto u16 = [&](std::size_t at) { return std::uint32_t(file.at(at) | file.at(at + 1) << 8); };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<IcoEntry> out;
  // The image count sits at byte 4 of the 6-byte header. Directory entries of 16 bytes follow, so
  // entry 2 starts at 6 + 16 * 2 = 38.
  for (std::uint32_t i = 0; i < u16(4); ++i) {
    const std::size_t e = 6 + 16 * i;
    // In an ICO directory a width byte of 0 means 256 pixels.
    const std::uint32_t size = file.at(e) == 0 ? 256 : file.at(e);
    // Bytes 8–11 of an entry hold the image's byte length, and bytes 12–15 hold its offset from
    // the start of the file.
    const std::uint32_t length = u32(e + 8), offset = u32(e + 12);
    out.push_back({size, {file.begin() + offset, file.begin() + offset + length}});
  }
  return out;
}

// Decoded with libpng's simplified interface (the build tool uses the classic one).
std::vector<std::uint8_t> decode_rgba(const std::vector<std::uint8_t>& png, std::uint32_t* w,
                                      std::uint32_t* h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // The simplified API needs a zeroed png_image with the version set before it reads the header.
  // On failure the function returns empty and leaves *w and *h unchanged, so callers see their
  // initial zeros.
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  // With RGBA format set, PNG_IMAGE_SIZE is width * height * 4; for a 32-pixel image that is 4096.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows, so pixel (x, y) starts at (y * width + x) * 4.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *w = image.width;
  *h = image.height;
  return pixels;
}

// Each image must decode to a square of its directory size, for example 48 × 48 × 4 = 9216 bytes.
// The sizes must also come in file order, not sorted order.
TEST(ContextIcon, FileHoldsSixPngImagesInResourceOrder) {
  const auto entries = ico_entries(read_file(PELMORA_ICON_FILE));
  std::vector<std::uint32_t> sizes;
  for (const auto& e : entries) {
    sizes.push_back(e.size);
    std::uint32_t w = 0, h = 0;
    const auto pixels = decode_rgba(e.data, &w, &h);
    EXPECT_EQ(pixels.size(), std::size_t{e.size} * e.size * 4) << e.size;
    EXPECT_EQ(w, e.size);
    EXPECT_EQ(h, e.size);
  }
  // 32 comes first, which the window icon test relies on when it takes entries[0].
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32, 16, 24, 48, 64, 256}));
}

TEST(ContextIcon, DefaultWindowIconIsTheDecoded32PixelImage) {
  const ostrel::IconImage icon = pelmora::default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes.
  ASSERT_EQ(icon.pixels.size(), 4096u);

  const auto entries = ico_entries(read_file(PELMORA_ICON_FILE));
  ASSERT_FALSE(entries.empty());
  ASSERT_EQ(entries[0].size, 32u);
  std::uint32_t w = 0, h = 0;
  const auto expected = decode_rgba(entries[0].data, &w, &h);
  ASSERT_EQ(expected.size(), 4096u);
  EXPECT_TRUE(std::equal(icon.pixels.begin(), icon.pixels.end(), expected.begin()));
  // Borrowed constant data: every call gives the same bytes in place.
  EXPECT_EQ(pelmora::default_window_icon().pixels.data(), icon.pixels.data());
  // Not a blank image: transparent corners, an opaque middle.
  EXPECT_EQ(icon.pixels[3], 0u);
  // Alpha byte of the centre pixel (16, 16): (16 * 32 + 16) * 4 + 3 = 2115. Index 3 is the alpha
  // of the top-left pixel.
  EXPECT_EQ(icon.pixels[(16 * 32 + 16) * 4 + 3], 255u);
}

TEST(ContextIcon, NotificationIconIsTheDecodedLargestImage) {
  const ostrel::IconImage icon = pelmora::notification_icon();
  const auto entries = ico_entries(read_file(PELMORA_ICON_FILE));
  ASSERT_FALSE(entries.empty());
  // The largest image is picked by directory size, not by its position in the file.
  const auto largest = std::max_element(entries.begin(), entries.end(),
                                        [](const auto& a, const auto& b) { return a.size < b.size; });
  ASSERT_EQ(largest->size, 256u);
  EXPECT_EQ(icon.width, 256u);
  EXPECT_EQ(icon.height, 256u);
  std::uint32_t w = 0, h = 0;
  const auto expected = decode_rgba(largest->data, &w, &h);
  ASSERT_EQ(icon.pixels.size(), expected.size());
  EXPECT_TRUE(std::equal(icon.pixels.begin(), icon.pixels.end(), expected.begin()));
  EXPECT_EQ(pelmora::notification_icon().pixels.data(), icon.pixels.data());
  EXPECT_EQ(icon.pixels[3], 0u);
  // Centre pixel (128, 128) of the 256-pixel image: (128 * 256 + 128) * 4 + 3 = 131587.
  EXPECT_EQ(icon.pixels[(128 * 256 + 128) * 4 + 3], 255u);
}

TEST(ContextLauncherPage, TableHoldsTheCurrentPageCompressed) {
  const ostrel::EmbeddedAssetTable table = pelmora::embedded_asset_table();
  ASSERT_EQ(table.assets.size(), 1u);
  EXPECT_EQ(table.assets[0].path, "/index.html");
  EXPECT_TRUE(table.global_csp_hashes.empty());
  EXPECT_TRUE(table.page_csp_hashes.empty());

  const auto source = read_file(PELMORA_LAUNCHER_PAGE);
  ASSERT_FALSE(source.empty());
  // Stored smaller than the source, so the table really holds compressed bytes. The provider below
  // must decompress them back to the exact file text.
  EXPECT_LT(table.assets[0].brotli.size(), source.size());
  const auto page = ostrel::AssetProvider(table).get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, std::string(source.begin(), source.end()));
}

// expected starts from a default WindowDefinition with only five fields changed. The equality
// check therefore also demands that every other field keeps its default.
TEST(ContextConfiguredWindow, MainIsTheConfiguredWindow) {
  ostrel::WindowDefinition expected;
  expected.title = "Pelmora v0.1.7";
  expected.width = 1200;
  expected.height = 760;
  expected.min_width = 900;
  expected.min_height = 600;

  const auto windows = pelmora::configured::windows();
  ASSERT_EQ(windows.size(), 1u);
  const ostrel::WindowDefinition& main = windows[0];
  EXPECT_EQ(main, expected);
  EXPECT_EQ(main.label, "main");
  EXPECT_TRUE(main.create);
  EXPECT_EQ(main.url, (ostrel::WindowUrl{ostrel::WindowUrl::Kind::App, "index.html"}));
  EXPECT_FALSE(main.max_width.has_value());
  EXPECT_FALSE(main.max_height.has_value());
  EXPECT_FALSE(main.x.has_value());
  EXPECT_FALSE(main.center);
  // The constant copies that the alert code holds agree with the definition.
  EXPECT_EQ(main.label, pelmora::config::kWindowLabel);
  EXPECT_EQ(main.title, pelmora::config::kBaseTitle);
}

TEST(ContextConfiguredWindow, OtherSettingsOfTheConfiguration) {
  EXPECT_TRUE(pelmora::configured::global_page_api());
  const ostrel::SecuritySettings security = pelmora::configured::security();
  EXPECT_FALSE(security.csp.has_value());
  EXPECT_FALSE(security.dev_csp.has_value());
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_EQ(pelmora::configured::frontend_dist(), std::optional<std::string_view>("../src"));
  EXPECT_EQ(pelmora::configured::bundle_icons(), std::vector<std::string_view>{"icons/icon.ico"});
  EXPECT_TRUE(pelmora::configured::plugins().empty());
}

}  // namespace
