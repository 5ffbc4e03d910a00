// Decodes one PNG-compressed image of an .ico file to RGBA and writes a C++ source
// defining a function that returns it as an ostrel::IconImage over constant data.
//
//   icon-pixels --input FILE.ico --size N|largest --output FILE.cpp --include HEADER
//               --function NAME
//
// The function must be declared in HEADER as `ostrel::IconImage NAME();`. The first image
// of the file that is N x N pixels is used (with "largest", the first of the largest square
// images); it must be PNG-compressed.

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpp_source.hpp"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "icon-pixels: %s\n", message.c_str());
  std::exit(1);
}

std::uint32_t le(const std::vector<std::uint8_t>& d, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d[at + static_cast<std::size_t>(i)];
  return v;
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (length > r->size - r->at) png_error(png, "unexpected end of the image data");
  std::memcpy(out, r->data + r->at, length);
  r->at += length;
}

// Decodes to 8-bit RGBA; false on any libpng error. No C++ objects live across setjmp.
bool decode(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height,
            std::uint8_t* out, std::size_t out_size, char* error, std::size_t error_size) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  Reader reader{data, size, 0};
  png_bytep rows[4096];
  if (setjmp(png_jmpbuf(png))) {
    std::snprintf(error, error_size, "the PNG image does not decode");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, read_bytes);
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  const int color_type = png_get_color_type(png, info);
  if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (*height > 4096 || png_get_rowbytes(png, info) != std::size_t{*width} * 4 ||
      std::size_t{*width} * *height * 4 != out_size) {
    std::snprintf(error, error_size, "the PNG image is %ux%u, not the size of its entry", *width,
                  *height);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  for (std::uint32_t y = 0; y < *height; ++y) rows[y] = out + std::size_t{y} * *width * 4;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output, include, function;
  std::uint32_t size = 0;
  bool largest = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--input") {
      input = argv[i + 1];
    } else if (arg == "--output") {
      output = argv[i + 1];
    } else if (arg == "--include") {
      include = argv[i + 1];
    } else if (arg == "--function") {
      function = argv[i + 1];
    } else if (arg == "--size") {
      largest = std::strcmp(argv[i + 1], "largest") == 0;
      size = largest ? 256 : static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else {
      fail("unexpected argument " + arg);
    }
  }
  if (input.empty() || output.empty() || include.empty() || function.empty() || size == 0 ||
      size > 256) {
    fail("usage: icon-pixels --input FILE --size N|largest --output FILE --include HEADER "
         "--function NAME");
  }

  const auto file = cpp_source::read_file(input);
  if (!file) fail("cannot read " + input);
  const auto& d = *file;
  if (d.size() < 6 || le(d, 0, 2) != 0 || le(d, 2, 2) != 1) fail(input + ": not an icon file");
  const std::uint32_t count = le(d, 4, 2);
  if (d.size() < 6 + std::size_t{count} * 16) fail(input + ": truncated image directory");
  if (largest) {
    size = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t entry = 6 + std::size_t{i} * 16;
      const std::uint32_t w = d[entry] == 0 ? 256 : d[entry];
      const std::uint32_t h = d[entry + 1] == 0 ? 256 : d[entry + 1];
      if (w == h && w > size) size = w;
    }
    if (size == 0) fail(input + ": no square image");
  }

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + std::size_t{i} * 16;
    const std::uint32_t w = d[entry] == 0 ? 256 : d[entry];
    const std::uint32_t h = d[entry + 1] == 0 ? 256 : d[entry + 1];
    if (w != size || h != size) continue;
    const std::uint32_t length = le(d, entry + 8, 4);
    const std::uint32_t offset = le(d, entry + 12, 4);
    if (offset > d.size() || length > d.size() - offset) fail(input + ": image outside the file");
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (length < 8 || std::memcmp(d.data() + offset, signature, 8) != 0) {
      fail(input + ": the " + std::to_string(size) + "-pixel image is not PNG-compressed");
    }
    std::vector<std::uint8_t> pixels(std::size_t{size} * size * 4);
    std::uint32_t width = 0, height = 0;
    char error[128] = "";
    if (!decode(d.data() + offset, length, &width, &height, pixels.data(), pixels.size(), error,
                sizeof error)) {
      fail(input + ": " + error);
    }
    const std::string source =
        "// Generated by icon-pixels: the " + std::to_string(size) + "-pixel image of the " +
        "program's icon, RGBA. Do not edit.\n\n#include " + cpp_source::string_literal(include) +
        "\n\n#include <cstdint>\n\nnamespace {\n\nalignas(4) constexpr std::uint8_t kPixels[" +
        std::to_string(pixels.size()) + "] = {" + cpp_source::byte_list(pixels) +
        "};\n\n}  // namespace\n\nostrel::IconImage " + function +
        "() {\n  return ostrel::IconImage{kPixels, " + std::to_string(size) + ", " +
        std::to_string(size) + "};\n}\n";
    if (!cpp_source::write_if_changed(output, source)) fail("cannot write " + output);
    return 0;
  }
  fail(input + ": no " + std::to_string(size) + "-pixel image");
}
