// PNG decoding as the image plugin does it for a page's bytes and for files of the resource
// folder. The input is the PNG data. An image that decodes is within the size bounds and
// holds four bytes a pixel; anything else is refused with a reason.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "../fuzz_check.hpp"
#include "image_png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace codec = ostrel::image_codec;
  const auto image = codec::decode_png(std::span(data, size));
  if (!image) {
    fuzz::check(!image.error().message.empty(), "refused data says why");
    return 0;
  }
  const std::string sides = std::to_string(image->width) + "x" + std::to_string(image->height);
  fuzz::check(codec::check_dimensions(image->width, image->height).ok(), "a decoded image is within the bounds",
              sides);
  fuzz::check(image->pixels.size() == std::size_t{image->width} * image->height * 4,
              "a decoded image holds four bytes a pixel", sides);
  return 0;
}
