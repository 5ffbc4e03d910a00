/*
 * Builds PNG bytes for tests. encode_png writes real images from pixel buffers through libpng's
 * simplified API, and test_pixels supplies a predictable RGBA pattern for it. png_header_only
 * assembles a file by hand: its IHDR claims any size, and its IDAT and IEND chunks are empty.
 * crc32 computes the chunk checksums, so only the missing pixel data is wrong.
 */
#pragma once
// PNG data for tests, written with libpng.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace ostrel::test {

inline std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t format = PNG_FORMAT_RGBA) {
  // Zeroing the struct is needed before the simplified API uses it; only version, size and format
  // are then set.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only reports the byte count needed; the second writes into a
  // buffer of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
    throw std::runtime_error(image.message);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
    throw std::runtime_error(image.message);
  // size now holds the bytes actually written.
  out.resize(size);
  return out;
}

// A small RGBA test picture: pixel i is (i, 2i, 3i, 255 - i).
inline std::vector<std::uint8_t> test_pixels(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> px;
  // The casts wrap modulo 256. For example, pixel 100 is (100, 200, 44, 155), since 300 wraps to
  // 44.
  for (std::uint32_t i = 0; i < width * height; ++i) {
    px.push_back(static_cast<std::uint8_t>(i));
    px.push_back(static_cast<std::uint8_t>(2 * i));
    px.push_back(static_cast<std::uint8_t>(3 * i));
    px.push_back(static_cast<std::uint8_t>(255 - i));
  }
  return px;
}

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The reflected CRC-32 polynomial used for PNG chunk checksums. `0u - (crc & 1u)` is all ones
    // when the low bit is set and zero otherwise, so the XOR applies only then.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header claims the given size, with correct checksums and no pixel data.
inline std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
  // The 8-byte PNG signature, then IHDR's big-endian length: 13 bytes, from 4 for width, 4 for
  // height and 5 single-byte fields.
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  std::vector<std::uint8_t> chunk = {'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<std::uint8_t>(v >> s));
  chunk.insert(chunk.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  // The checksum covers the chunk type and data but not the length.
  std::uint32_t crc = crc32(chunk.data(), chunk.size());
  out.insert(out.end(), chunk.begin(), chunk.end());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
  for (const char* type : {"IDAT", "IEND"}) {  // empty chunks
    // A zero length, so each of these chunks' checksums covers only its 4-byte type.
    out.insert(out.end(), {0, 0, 0, 0});
    out.insert(out.end(), type, type + 4);
    std::uint32_t c = crc32(reinterpret_cast<const std::uint8_t*>(type), 4);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(c >> s));
  }
  return out;
}

}  // namespace ostrel::test
