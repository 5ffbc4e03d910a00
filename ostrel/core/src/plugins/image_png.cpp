/*
 * Validates PNG bytes and decodes them into 8-bit RGBA through libpng's simplified png_image API.
 * decode_png first checks the signature and the encoded size, then reads the header. It passes the
 * header's dimensions to check_dimensions before any pixel buffer is allocated, and only then has
 * libpng fill a buffer sized for RGBA. Every exit after the header read frees the png_image.
 */
#include "image_png.hpp"

#include <png.h>

#include <cstring>
#include <string>

namespace ostrel::image_codec {

Result<void> check_dimensions(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return make_error("the image has no pixels");
  if (width > kMaxSide || height > kMaxSide)
    return make_error("the image is too large: " + std::to_string(width) + "x" +
                      std::to_string(height) + " (at most " + std::to_string(kMaxSide) +
                      " pixels a side)");
  // Each side is at most kMaxSide by this point, so the 64-bit product cannot overflow. For
  // example, 16384 x 16384 is 268435456, which passes 16777216 and is refused, while 4096 x 4096
  // is exactly the limit and is accepted.
  if (width * height > kMaxPixels)
    return make_error("the image is too large: " + std::to_string(width) + "x" +
                      std::to_string(height) + " (at most " + std::to_string(kMaxPixels) +
                      " pixels)");
  return {};
}

Result<Rgba> decode_png(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0)
    return make_error("the data is not a PNG image");
  if (bytes.size() > kMaxEncodedBytes) return make_error("the PNG data is too large");

  png_image image;
  // The simplified API needs a zeroed struct with only `version` set before begin_read.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return make_error("invalid PNG image: " + message);
  }
  if (auto ok = check_dimensions(image.width, image.height); !ok) {
    png_image_free(&image);
    return ok.error();
  }
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = image.width;
  out.height = image.height;
  // PNG_IMAGE_SIZE follows the format just set, giving four bytes a pixel with rows packed (row
  // stride 0 below), so a 3x2 image gets 24 bytes.
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return make_error("invalid PNG image: " + message);
  }
  png_image_free(&image);
  return out;
}

}  // namespace ostrel::image_codec
