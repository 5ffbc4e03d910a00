// The bounds of a page's resource table, reached through the plugins that fill it.

#include <gtest/gtest.h>

#include "ostrel/resources.hpp"
#include "plugins_fixture.hpp"
#include "png_test_util.hpp"

namespace pluginstest {
namespace {

const json kTinyImage = {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}};

TEST(ResourceTableBounds, EntriesAtTheBoundAcceptedPastItRefusedInEveryPlugin) {
  run_shell([](Page& page) {
    const std::string too_many = "too many resources in this page (at most 4096)";
    // A submenu whose inline item has no resource id yet.
    json sub = page.ok("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"items", {{{"text", "inline"}}}}}}});
    json sub_args = {{"rid", sub[0]}, {"kind", "Submenu"}};
    json first = page.ok("plugin:image|new", kTinyImage);
    for (std::size_t i = 2; i < kMaxResourcesPerPage; ++i) ASSERT_TRUE(page.call("plugin:image|new", kTinyImage).ok) << i;

    EXPECT_EQ(page.error("plugin:image|new", kTinyImage), too_many);
    EXPECT_EQ(page.error("plugin:menu|new", {{"kind", "MenuItem"}}), too_many);
    EXPECT_EQ(page.error("plugin:menu|create_default"), too_many);
    EXPECT_EQ(page.error("plugin:menu|items", sub_args), too_many);
    json remove_first = sub_args;
    remove_first["position"] = 0;
    EXPECT_EQ(page.error("plugin:menu|remove_at", remove_first), too_many);
    // The refused remove_at left the item in place; closing one resource makes room for one.
    EXPECT_EQ(page.ok("plugin:resources|close", {{"rid", first}}), nullptr);
    EXPECT_EQ(page.ok("plugin:menu|items", sub_args).size(), 1u);
    EXPECT_EQ(page.error("plugin:image|new", kTinyImage), too_many);

    // Another window's page has a table of its own.
    EXPECT_TRUE(page.call("plugin:image|new", kTinyImage, "second").ok);
  });
}

TEST(ResourceTableBounds, ImageBytesAtTheBoundAcceptedPastItRefused) {
  // Four images of 2048 x 2048 RGBA make 64 MiB.
  const json quarter = json(ostrel::test::encode_png(std::vector<std::uint8_t>(2048 * 2048 * 4, 0), 2048, 2048));
  run_shell([&](Page& page) {
    std::vector<json> rids;
    for (int i = 0; i < 4; ++i) rids.push_back(page.ok("plugin:image|from_bytes", {{"bytes", quarter}}));
    const std::string too_much = "too much resource data in this page (at most 64 MiB)";
    EXPECT_EQ(page.error("plugin:image|new", kTinyImage), too_much);
    EXPECT_EQ(page.error("plugin:image|from_bytes", {{"bytes", quarter}}), too_much);
    EXPECT_EQ(page.ok("plugin:resources|close", {{"rid", rids[0]}}), nullptr);
    EXPECT_TRUE(page.call("plugin:image|new", kTinyImage).ok);
  });
}

}  // namespace
}  // namespace pluginstest
