/*
 * Wraps a size-checked RGBA icon as a GdkPixbuf: the pixels are copied into GBytes and read as
 * 8-bit RGB with alpha, four bytes per pixel, with no row padding.
 */
#include "icon.hpp"

#include <cstdint>

namespace ostrel {

GdkPixbuf* pixbuf_from_icon(const IconImage& icon) {
  constexpr std::uint32_t kLargest = 4096;
  if (icon.width == 0 || icon.height == 0 || icon.width > kLargest || icon.height > kLargest) {
    return nullptr;
  }
  const std::size_t row = static_cast<std::size_t>(icon.width) * 4;
  if (icon.pixels.size() != row * icon.height) return nullptr;
  GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(icon.width),
                                                static_cast<int>(icon.height),
                                                static_cast<int>(row));
  // The pixbuf keeps its own reference to the bytes, so this release frees nothing yet.
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace ostrel
