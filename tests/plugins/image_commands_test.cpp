// The image plugin, through page calls on the headless runtime.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ostrel/plugins/path.hpp"
#include "plugins_fixture.hpp"
#include "png_test_util.hpp"

namespace pluginstest {
namespace {

namespace fs = std::filesystem;
using ostrel::test::encode_png;
using ostrel::test::test_pixels;

// Turns bytes into a JSON array of numbers, the form in which the plugin takes and returns pixel
// and file data.
json bytes_json(const std::vector<std::uint8_t>& bytes) { return json(bytes); }

TEST(ImagePlugin, NewSizeRgbaAndClose) {
  run_shell([](Page& page) {
    auto px = test_pixels(2, 3);
    // 2x3 pixels give 24 bytes of RGBA. The reply is an unsigned resource id, which the later
    // calls use.
    json rid = page.ok("plugin:image|new", {{"rgba", bytes_json(px)}, {"width", 2}, {"height", 3}});
    ASSERT_TRUE(rid.is_number_unsigned());
    EXPECT_EQ(page.ok("plugin:image|size", {{"rid", rid}}), json::parse(R"({"width":2,"height":3})"));
    EXPECT_EQ(page.ok("plugin:image|rgba", {{"rid", rid}}), bytes_json(px));

    // Each window keeps its own images.
    EXPECT_EQ(page.error("plugin:image|size", {{"rid", rid}}, "second"), "no image with resource id " + rid.dump());

    // Closing goes through the resources plugin and answers null. Afterwards size and rgba refuse
    // the id with the same message as an unknown one.
    EXPECT_EQ(page.ok("plugin:resources|close", {{"rid", rid}}), nullptr);
    EXPECT_EQ(page.error("plugin:image|size", {{"rid", rid}}), "no image with resource id " + rid.dump());
    EXPECT_EQ(page.error("plugin:image|rgba", {{"rid", rid}}), "no image with resource id " + rid.dump());
  });
}

TEST(ImagePlugin, FromBytesDecodesPngAndRefusesBadData) {
  run_shell([](Page& page) {
    auto px = test_pixels(4, 4);
    auto png = encode_png(px, 4, 4);
    json rid = page.ok("plugin:image|from_bytes", {{"bytes", bytes_json(png)}});
    EXPECT_EQ(page.ok("plugin:image|size", {{"rid", rid}}), json::parse(R"({"width":4,"height":4})"));
    EXPECT_EQ(page.ok("plugin:image|rgba", {{"rid", rid}}), bytes_json(px));

    auto damaged = png;
    // Flips bits near the end of the file, inside its data, so the file still starts like PNG but
    // fails to decode.
    damaged[damaged.size() - 20] ^= 0x5A;
    // Keeping only the first 40 bytes cuts the file off partway.
    auto truncated = std::vector<std::uint8_t>(png.begin(), png.begin() + 40);
    EXPECT_TRUE(page.error("plugin:image|from_bytes", {{"bytes", bytes_json(damaged)}}).starts_with("invalid PNG image: "));
    EXPECT_TRUE(page.error("plugin:image|from_bytes", {{"bytes", bytes_json(truncated)}}).starts_with("invalid PNG image: "));
    // Three bytes lacking the PNG signature get a different message from data that starts like PNG
    // and then breaks.
    EXPECT_EQ(page.error("plugin:image|from_bytes", {{"bytes", json::array({1, 2, 3})}}), "the data is not a PNG image");
    // A header claiming 100000 pixels a side is refused on its size alone, and no pixel data
    // follows it.
    EXPECT_EQ(page.error("plugin:image|from_bytes", {{"bytes", bytes_json(ostrel::test::png_header_only(100000, 100000))}}),
              "the image is too large: 100000x100000 (at most 16384 pixels a side)");
  });
}

// The rgba reply is a JSON array of numbers: it answers images of at most 256 KiB of RGBA.
TEST(ImagePlugin, RgbaAnswersImagesUpTo256KiB) {
  // The cap is 262144 bytes, that is width x height x 4. 256x256 and 16384x4 land on it exactly,
  // while 257x256 (263168) and 16384x5 (327680) pass it.
  struct Case {
    std::uint32_t width, height;
    std::string error;  // "" when answered
  } cases[] = {
      {256, 256, ""},
      {257, 256, "the image is too large for an rgba reply: 257x256 is 263168 bytes of RGBA (at most 262144)"},
      {16384, 4, ""},
      {16384, 5, "the image is too large for an rgba reply: 16384x5 is 327680 bytes of RGBA (at most 262144)"},
  };
  run_shell([&](Page& page) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
      auto px = test_pixels(c.width, c.height);
      json rid = page.ok("plugin:image|from_bytes", {{"bytes", bytes_json(encode_png(px, c.width, c.height))}});
      if (c.error.empty()) {
        EXPECT_EQ(page.ok("plugin:image|rgba", {{"rid", rid}}), bytes_json(px));
      } else {
        // A refused rgba reply leaves the image in place, so size still answers for the same id.
        EXPECT_EQ(page.error("plugin:image|rgba", {{"rid", rid}}), c.error);
        EXPECT_EQ(page.ok("plugin:image|size", {{"rid", rid}}), (json{{"width", c.width}, {"height", c.height}}));
      }
    }
  });
}

// A byte count that is off is refused in two ways. Too few are checked against width x height x 4,
// which is 4 for 1x1. Too many are refused while the rgba argument is read.
TEST(ImagePlugin, BadArgumentsAreClearErrors) {
  run_shell([](Page& page) {
    // Each case gives the command, its arguments and the whole error text. 70000 passes the 16384
    // per-side limit. 8192x8192 stays within that limit but holds 67108864 pixels, over the
    // 16777216 total.
    const std::vector<ErrorCase> cases = {
        {"new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
         "the image data holds 3 bytes, but 1x1 RGBA needs 4"},
        {"new", {{"rgba", {1, 2, 3, 4, 5}}, {"width", 1}, {"height", 1}},
         "invalid args `rgba` for command `new`: too many bytes"},
        {"new", {{"rgba", json::array()}, {"width", 0}, {"height", 1}}, "the image has no pixels"},
        {"new", {{"rgba", json::array()}, {"width", 70000}, {"height", 70000}},
         "the image is too large: 70000x70000 (at most 16384 pixels a side)"},
        {"new", {{"rgba", json::array()}, {"width", 8192}, {"height", 8192}},
         "the image is too large: 8192x8192 (at most 16777216 pixels)"},
        {"new", {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
         "invalid args `rgba` for command `new`: invalid type: integer `256`, expected a byte (0-255)"},
        {"new", {{"rgba", {1, 2, 3, -1}}, {"width", 1}, {"height", 1}},
         "invalid args `rgba` for command `new`: invalid type: integer `-1`, expected a byte (0-255)"},
        {"new", {{"rgba", "AAAA"}, {"width", 1}, {"height", 1}},
         "invalid args `rgba` for command `new`: invalid type: string \"AAAA\", expected a sequence of bytes"},
        {"new", {{"rgba", {1, 2, 3, 4}}, {"height", 1}},
         "invalid args `width` for command `new`: command new missing required key width"},
        {"from_bytes", {{"bytes", nullptr}},
         "invalid args `bytes` for command `from_bytes`: invalid type: null, expected a sequence of bytes"},
        {"size", json::object(), "invalid args `rid` for command `size`: command size missing required key rid"},
        {"size", {{"rid", 4000000}}, "no image with resource id 4000000"},
        {"from_path", {{"path", 3}}, "invalid args `path` for command `from_path`: invalid type: integer `3`, expected a string"},
    };
    page.expect_errors("image", cases);
  });
}

// from_path reads the program's resource folder, which for the test is the folder of the
// test executable.
class ImageFromPath : public ::testing::Test {
 protected:
  // Makes a folder named after the process id beside the test executable and a matching folder in
  // the test temp directory. Inside the first it puts a link to a file in the second. The process
  // id keeps concurrent runs from sharing folders.
  void SetUp() override {
    exe_dir_ = ostrel::executable_directory().value();
    tag_ = "plugins_test_" + std::to_string(::getpid());
    inside_ = exe_dir_ / tag_;
    outside_ = fs::path(::testing::TempDir()) / tag_;
    fs::create_directories(inside_);
    fs::create_directories(outside_);
    write(inside_ / "icon.png", encode_png(test_pixels(3, 1), 3, 1));
    // A ten-byte file that the decoder treats as broken PNG rather than as not PNG, as the
    // broken.png case below expects.
    write(inside_ / "broken.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
    write(outside_ / "secret.png", encode_png(test_pixels(1, 1), 1, 1));
    // The link sits inside the resource folder but points out of it, so the check must follow
    // links and not judge the path text alone.
    fs::create_symlink(outside_ / "secret.png", inside_ / "link.png");
  }
  void TearDown() override {
    fs::remove_all(inside_);
    fs::remove_all(outside_);
  }
  // Writes the bytes unchanged. The temporary stream closes the file at the end of the statement.
  static void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  }
  fs::path exe_dir_, inside_, outside_;
  std::string tag_;
};

TEST_F(ImageFromPath, ReadsTheResourceFolderOnly) {
  run_shell([&](Page& page) {
    // A relative path is taken from the executable's folder, so tag_/icon.png names the file made
    // in SetUp.
    json rid = page.ok("plugin:image|from_path", {{"path", tag_ + "/icon.png"}});
    EXPECT_EQ(page.ok("plugin:image|size", {{"rid", rid}}), json::parse(R"({"width":3,"height":1})"));
    json again = page.ok("plugin:image|from_path", {{"path", (inside_ / "icon.png").string()}});
    // Reading the same file again gives a new resource id.
    EXPECT_NE(again, rid);

    const std::string refused = "the image path is outside the program's resource folder";
    // The path from the executable folder's parent to the outside file, with ../ in front, leads
    // from the executable folder to that file. With tag_/../ in front, it starts inside and climbs
    // out.
    const std::string escape = "../" + fs::relative(outside_ / "secret.png", exe_dir_.parent_path()).string();
    // Absolute, linked, climbing and system paths outside the folder all get the same refusal.
    for (const std::string& path : {(outside_ / "secret.png").string(), tag_ + "/link.png", tag_ + "/../" + escape,
                                    std::string("/etc/passwd"), std::string("../../../../../../../../etc/passwd")})
      EXPECT_EQ(page.error("plugin:image|from_path", {{"path", path}}), refused) << path;
    EXPECT_TRUE(page.error("plugin:image|from_path", {{"path", tag_ + "/broken.png"}}).starts_with("invalid PNG image: "));
    // A missing file inside the folder gets past the folder check and fails when opened, with the
    // system's error text.
    EXPECT_EQ(page.error("plugin:image|from_path", {{"path", tag_ + "/none.png"}}),
              "cannot open the image file: No such file or directory");
  });
}

// Whatever stands at the path, the call answers at once: only a regular file within the
// limit of PNG data is read.
TEST_F(ImageFromPath, OnlyARegularFileWithinTheLimitIsRead) {
  // The file size limit is 64 MiB, 67108864 bytes.
  const std::size_t limit = std::size_t{64} * 1024 * 1024;
  auto sized = [&](const char* name, std::size_t size) {
    std::ofstream(inside_ / name).close();
    fs::resize_file(inside_ / name, size);  // sparse: no disk written
  };
  // Opening a FIFO for reading waits for a writer, so an answer at all shows it was refused by its
  // type.
  ASSERT_EQ(::mkfifo((inside_ / "fifo.png").c_str(), 0600), 0);
  fs::create_directory(inside_ / "folder.png");
  // A link to /dev/zero points outside the folder, so it is refused as outside and its endless
  // content never counts.
  fs::create_symlink("/dev/zero", inside_ / "zero.png");
  // Sparse files at the limit and one byte past it. The first is all zeros, so it is read and then
  // refused as not PNG. The second is refused by its size.
  sized("at_limit.png", limit);
  sized("past_limit.png", limit + 1);
  struct Case {
    const char* name;
    std::string error;
  } cases[] = {
      {"fifo.png", "the image path is not a regular file"},
      {"folder.png", "the image path is not a regular file"},
      {"zero.png", "the image path is outside the program's resource folder"},
      {"at_limit.png", "the data is not a PNG image"},  // read, then refused by the decoder
      {"past_limit.png", "the image file is too large (at most 67108864 bytes)"},
  };
  run_shell([&](Page& page) {
    for (const auto& c : cases) {
      EXPECT_EQ(page.error("plugin:image|from_path", {{"path", tag_ + "/" + c.name}}), c.error) << c.name;
      // Answered, and the next call too.
      json rid = page.ok("plugin:image|from_path", {{"path", tag_ + "/icon.png"}});
      EXPECT_EQ(page.ok("plugin:resources|close", {{"rid", rid}}), nullptr);
    }
  });
}

}  // namespace
}  // namespace pluginstest
