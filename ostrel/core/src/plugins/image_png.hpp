#pragma once
// Decoding PNG data into RGBA pixels, with limits on what a page may make us allocate.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/result.hpp"

namespace ostrel::image_codec {

inline constexpr std::uint32_t kMaxSide = 16384;
inline constexpr std::size_t kMaxPixels = std::size_t{16} * 1024 * 1024;  // 64 MiB of RGBA
inline constexpr std::size_t kMaxEncodedBytes = std::size_t{64} * 1024 * 1024;

struct Rgba {
  std::vector<std::uint8_t> pixels;  // four bytes a pixel, rows from the top
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// An error for sides of 0, above kMaxSide, or more than kMaxPixels pixels.
Result<void> check_dimensions(std::uint64_t width, std::uint64_t height);

// Any PNG colour type and depth, converted to 8-bit RGBA. Bad data is an error.
Result<Rgba> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::image_codec
