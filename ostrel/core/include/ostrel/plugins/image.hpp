#pragma once
// The core "image" plugin (command key "plugin:image|<command>"). Images are RGBA pixels
// kept in the calling window's resource table; a page holds them by resource id (rid) and
// releases them with plugin:resources|close {rid}.
//
//   new        {rgba: number[], width: number, height: number} -> rid
//              rgba: width * height * 4 bytes, rows from the top
//   from_bytes {bytes: number[]}                               -> rid   (PNG data)
//   from_path  {path: string}                                  -> rid   (a PNG file)
//   rgba       {rid: number}                                   -> number[]
//   size       {rid: number}                                   -> {width, height}
//
// Limits: at most 16384 pixels a side and 16777216 pixels; PNG data of at most 64 MiB. The
// pixels count against the window's resource table (at most 64 MiB of them in all).
// rgba answers images of at most 262144 bytes of RGBA (65536 pixels, 256x256) and refuses
// larger ones: its reply is a JSON array of numbers, some 27 times the pixels' size in memory
// while it is built and written out.
// from_path reads only files inside the program's resource folder (the executable's
// folder): a relative path is taken from that folder, and a path that leads anywhere else
// (by "..", as an absolute path or through a symbolic link) is refused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/plugin.hpp"
#include "ostrel/resources.hpp"

namespace ostrel {

class ImageResource : public Resource {
 public:
  ImageResource(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
      : rgba_(std::move(rgba)), width_(width), height_(height) {}
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t byte_size() const override { return rgba_.size(); }

 private:
  std::vector<std::uint8_t> rgba_;
  std::uint32_t width_;
  std::uint32_t height_;
};

// Decodes PNG data; an error for anything else or for data past the limits.
Result<std::shared_ptr<ImageResource>> image_from_png(std::span<const std::uint8_t> bytes);
// Reads a PNG file that lies inside `resource_dir` (see above).
Result<std::shared_ptr<ImageResource>> image_from_resource_file(
    const std::filesystem::path& resource_dir, std::string_view path);
// An image given by a page: a rid of the table, PNG bytes (number[]), or a path in the
// resource folder.
Result<std::shared_ptr<ImageResource>> image_from_page_value(const ResourceTable& table,
                                                            const std::filesystem::path& resource_dir,
                                                            const nlohmann::json& value);

// The plugin; its resource folder is the executable's folder.
Plugin image_plugin_new();

}  // namespace ostrel
