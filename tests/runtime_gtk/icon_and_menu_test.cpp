/*
 * Tests two GTK helpers: building a GdkPixbuf from an RGBA buffer with its width and height, and
 * rewriting a menu accelerator into GTK's accelerator syntax. The icon tests check a byte-for-byte
 * copy with packed rows, and a null result when the size does not match the buffer. The
 * accelerator cases pair each input with its GTK form, or with nullopt when it has none.
 */
#include <gtest/gtest.h>

#include <vector>

#include "icon.hpp"
#include "menus.hpp"

namespace ostrel {
namespace {

TEST(GtkWindowIcon, CopiesTheRgbaPixels) {
  std::vector<std::uint8_t> pixels(32 * 32 * 4);
  // The cast keeps i * 7 modulo 256, so neighbouring bytes differ and a shifted or reordered copy
  // would not compare equal.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  GdkPixbuf* pixbuf = pixbuf_from_icon({pixels, 32, 32});
  ASSERT_NE(pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  // 32 pixels of 4 bytes each make 128, so rows carry no padding and the whole buffer can be
  // compared with the input.
  ASSERT_EQ(gdk_pixbuf_get_rowstride(pixbuf), 128);
  gsize length = 0;
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
  length = gdk_pixbuf_get_byte_length(pixbuf);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + length), pixels);
  g_object_unref(pixbuf);
}

TEST(GtkWindowIcon, RefusesImagesWhoseSizeDoesNotAddUp) {
  std::vector<std::uint8_t> pixels(32 * 32 * 4);
  EXPECT_EQ(pixbuf_from_icon({pixels, 32, 31}), nullptr);
  EXPECT_EQ(pixbuf_from_icon({std::span(pixels).first(4095), 32, 32}), nullptr);
  EXPECT_EQ(pixbuf_from_icon({pixels, 0, 0}), nullptr);
  EXPECT_EQ(pixbuf_from_icon({{}, 100000, 100000}), nullptr);
}

TEST(GtkMenuAccelerator, TranslatesTheMenuModelsForm) {
  struct Case {
    const char* given;
    std::optional<std::string> expected;
  };
  for (const Case& c : {
           Case{"Ctrl+Shift+K", "<Control><Shift>k"},
           Case{"CmdOrCtrl+Q", "<Control>q"},
           Case{"Alt+F4", "<Alt>F4"},
           Case{"Ctrl++", "<Control>plus"},
           Case{"Super+Space", "<Super>space"},
           Case{"Escape", "Escape"},
           Case{"Hyper+K", std::nullopt},
           Case{"Ctrl+", std::nullopt},
           Case{"Ctrl+PageWhat", std::nullopt},
       }) {
    EXPECT_EQ(gtk_accelerator_from(c.given), c.expected) << c.given;
  }
}

}  // namespace
}  // namespace ostrel
