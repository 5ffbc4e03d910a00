// PNG decoding and the resource-folder rule of image files, without a running shell.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "image_png.hpp"
#include "ostrel/plugins/image.hpp"
#include "png_test_util.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using test::encode_png;
using test::test_pixels;

TEST(PngDecode, ConvertsEveryColourTypeToRgba) {
  auto rgba = test_pixels(3, 2);
  // With no format given, encode_png writes the RGBA pixels, so decoding must give back the same
  // pixels and dimensions.
  auto decoded = image_codec::decode_png(encode_png(rgba, 3, 2));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  EXPECT_EQ(decoded->pixels, rgba);

  // Grey without alpha: each pixel becomes (g, g, g, 255).
  std::vector<std::uint8_t> grey = {0, 128, 255, 7};
  // Four grey bytes make a 2x2 grey image. Decoding widens each byte to three equal channels and
  // an opaque alpha.
  auto g = image_codec::decode_png(encode_png(grey, 2, 2, PNG_FORMAT_GRAY));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->pixels, (std::vector<std::uint8_t>{0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255,
                                                  7, 7, 7, 255}));
}

TEST(PngDecode, BadDataIsAnError) {
  auto good = encode_png(test_pixels(8, 8), 8, 8);
  // Half the file, so the image data ends early.
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2);
  auto flipped = good;
  flipped[good.size() - 20] ^= 0x5A;  // inside the pixel data: its checksum no longer holds
  auto wrong_crc = good;
  wrong_crc[29] ^= 0x01;  // the header chunk's checksum

  // Only the start of each message is compared, which leaves the decoder's detail after the prefix
  // free. 20000 passes the 16384 per-side limit. 16384x16384 keeps each side at that limit but
  // holds 268435456 pixels.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error_start;
  } cases[] = {
      {"empty", {}, "the data is not a PNG image"},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "the data is not a PNG image"},
      {"signature only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8), "invalid PNG image: "},
      {"truncated", truncated, "invalid PNG image: "},
      {"damaged pixels", flipped, "invalid PNG image: "},
      {"damaged header checksum", wrong_crc, "invalid PNG image: "},
      {"header only", test::png_header_only(4, 4), "invalid PNG image: "},
      {"too wide", test::png_header_only(20000, 1), "the image is too large: 20000x1"},
      {"too many pixels", test::png_header_only(16384, 16384), "the image is too large: 16384x16384"},
  };
  for (const auto& c : cases) {
    auto r = image_codec::decode_png(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message.starts_with(c.error_start)) << c.name << ": " << r.error().message;
  }
}

// A resource folder with files inside and around it.
class ResourceFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the process id and cleared first, so leftovers from an earlier run with the same
    // id cannot change the results.
    root_ = fs::path(::testing::TempDir()) / ("plugins_resources_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    res_ = root_ / "res";
    fs::create_directories(res_ / "sub");
    fs::create_directories(res_ / "folder");
    // res2 begins with the same letters as res, so the check must compare whole path components to
    // refuse ../res2/x.png.
    fs::create_directories(root_ / "res2");
    png_ = encode_png(test_pixels(2, 2), 2, 2);
    write(res_ / "icon.png", png_);
    write(res_ / "sub" / "ok.png", png_);
    write(root_ / "outside.png", png_);
    write(root_ / "res2" / "x.png", png_);
    write(res_ / "bad.png", {1, 2, 3});
    // Relative link targets resolve from the link's own folder. This one leads out to
    // root_/outside.png, while link_in.png stays inside.
    fs::create_symlink("../outside.png", res_ / "link_out.png");
    fs::create_symlink("icon.png", res_ / "link_in.png");
    // dirlink points at root_, so paths through it are judged by where they end:
    // dirlink/outside.png is out and dirlink/res/icon.png is back inside.
    fs::create_symlink(root_, res_ / "dirlink");
    // res_link is a link to the resource folder itself, used by the test below.
    fs::create_directory_symlink(res_, root_ / "res_link");
  }
  void TearDown() override { fs::remove_all(root_); }
  static void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  }

  fs::path root_, res_;
  std::vector<std::uint8_t> png_;
};

TEST_F(ResourceFolder, ReadsOnlyFilesInside) {
  const std::string outside = "the image path is outside the program's resource folder";
  // ../missing/x.png is refused as outside although it does not exist, while missing.png reaches
  // the open and fails there. The last path is built with a length of 10, so the NUL and the x
  // after it stay in the string.
  struct Case {
    std::string path;
    std::string error;  // empty: read
  } cases[] = {
      {"icon.png", ""},
      {"sub/ok.png", ""},
      {"sub/../icon.png", ""},
      {"./sub/./ok.png", ""},
      {(res_ / "icon.png").string(), ""},
      {"link_in.png", ""},
      {"../outside.png", outside},
      {"sub/../../outside.png", outside},
      {"../res2/x.png", outside},
      {(root_ / "outside.png").string(), outside},
      {"/etc/passwd", outside},
      {"link_out.png", outside},
      {"dirlink/outside.png", outside},
      {"dirlink/res/icon.png", ""},  // leads back inside
      {"../missing/x.png", outside},
      {"missing.png", "cannot open the image file: No such file or directory"},
      {"bad.png", "the data is not a PNG image"},
      {"folder", "the image path is not a regular file"},
      {"", "the image path is empty"},
      {std::string("icon.png\0x", 10), "the image path is not valid"},
  };
  for (const auto& c : cases) {
    auto r = image_from_resource_file(res_, c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message;
      // Every readable case is the 2x2 test image, so a width of 2 confirms what was decoded.
      EXPECT_EQ((*r)->width(), 2u) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message, c.error) << c.path;
    }
  }
}

TEST_F(ResourceFolder, TheFolderItselfMayBeALink) {
  // A resource folder that is itself a link still reads the files within it and refuses a path
  // that climbs out.
  EXPECT_TRUE(image_from_resource_file(root_ / "res_link", "icon.png"));
  auto r = image_from_resource_file(root_ / "res_link", "../outside.png");
  ASSERT_FALSE(r);
  // An empty folder path is refused with its own message.
  auto none = image_from_resource_file(fs::path(), "icon.png");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "the program's resource folder is unknown");
}

}  // namespace
}  // namespace ostrel
