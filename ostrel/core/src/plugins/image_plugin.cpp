// The core image plugin: RGBA images kept for pages in the window's resource table.

#include "command_table.hpp"
#include "image_png.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/plugins/image.hpp"
#include "ostrel/plugins/path.hpp"
#include "ostrel/resources.hpp"

namespace ostrel {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using plugin_util::Answer;
using plugin_util::CommandTable;

// Reads a list of byte values; `limit` caps its length before anything is copied.
Result<std::vector<std::uint8_t>> byte_list(const CommandArgItem& item, const json& value,
                                            std::size_t limit) {
  // Binary JSON is checked against limit and then copied whole.
  if (value.is_binary()) {
    const auto& bin = value.get_binary();
    if (bin.size() > limit) return make_error(command_arg_error(item, "too many bytes"));
    return std::vector<std::uint8_t>(bin.begin(), bin.end());
  }
  if (!value.is_array()) return make_error(command_arg_invalid_type(item, value, "a sequence of bytes"));
  // The length is checked before any element is read, so an oversized array is refused without
  // being walked.
  if (value.size() > limit) return make_error(command_arg_error(item, "too many bytes"));
  std::vector<std::uint8_t> out;
  out.reserve(value.size());
  for (const auto& b : value) {
    // Every element must be an integer from 0 to 255; the first one that is not ends the read with
    // an error naming it.
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
      return make_error(command_arg_invalid_type(item, b, "a byte (0-255)"));
    out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
  }
  return out;
}

// Bytes come from the raw body when the call's payload is a byte vector, and otherwise from the
// JSON value under key, binary or an array of numbers; both ways apply limit.
Result<std::vector<std::uint8_t>> bytes_arg(CommandCall& call, std::string_view key, std::size_t limit) {
  auto item = command_arg(call, key);
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.message.payload)) {
    // A raw body carries the bytes themselves.
    auto raw = command_arg_bytes(item);
    // A failed raw read is returned as it is; only a successful one is checked against limit.
    if (raw && raw->size() > limit) return make_error(command_arg_error(item, "too many bytes"));
    return raw;
  }
  auto value = command_arg_json(item);
  if (!value) return value.error();
  return byte_list(item, *value, limit);
}

// Looks up the image under the call's rid argument in the resource table of the calling view.
Result<std::shared_ptr<ImageResource>> image_arg(CommandCall& call, std::string_view key = "rid") {
  OSTREL_TRY_ARG(rid, command_arg_u32(command_arg(call, key)));
  auto table = resource_table_for(call.message.view);
  if (!table) return make_error("the application has ended");
  auto image = table->get<ImageResource>(rid);
  if (!image) return make_error("no image with resource id " + std::to_string(rid));
  return image;
}

// Takes the result of an image constructor, passes on its error, and otherwise stores the image in
// the calling view's table and answers the new resource id.
Answer add_image(CommandCall& call, Result<std::shared_ptr<ImageResource>> image) {
  if (!image) return image.error();
  auto table = resource_table_for(call.message.view);
  if (!table) return make_error("the application has ended");
  auto rid = table->add(std::move(image).value());
  if (!rid) return rid.error();
  return json(*rid);
}

CommandTable make_table(fs::path resource_dir) {
  CommandTable t;
  t.add("new", [](CommandCall& call) -> Answer {
    OSTREL_TRY_ARG(width, command_arg_u32(command_arg(call, "width")));
    OSTREL_TRY_ARG(height, command_arg_u32(command_arg(call, "height")));
    // The dimensions are checked before expected is computed, and the product is taken in size_t;
    // e.g. 2x3 needs 2*3*4 = 24 bytes.
    if (auto ok = image_codec::check_dimensions(width, height); !ok) return ok.error();
    const std::size_t expected = std::size_t{width} * height * 4;
    // expected is also the byte limit, so too much data is refused while reading and too little by
    // the check below.
    OSTREL_TRY_ARG(rgba, bytes_arg(call, "rgba", expected));
    if (rgba.size() != expected)
      return make_error("the image data holds " + std::to_string(rgba.size()) + " bytes, but " +
                        std::to_string(width) + "x" + std::to_string(height) + " RGBA needs " +
                        std::to_string(expected));
    return add_image(call, std::make_shared<ImageResource>(std::move(rgba), width, height));
  });
  t.add("from_bytes", [](CommandCall& call) -> Answer {
    // PNG data is capped at the encoded-file limit and then decoded.
    OSTREL_TRY_ARG(bytes, bytes_arg(call, "bytes", image_codec::kMaxEncodedBytes));
    return add_image(call, image_from_png(bytes));
  });
  // resource_dir is captured by value, fixed when the table is built.
  t.add("from_path", [resource_dir](CommandCall& call) -> Answer {
    OSTREL_TRY_ARG(path, command_arg_string(command_arg(call, "path")));
    return add_image(call, image_from_resource_file(resource_dir, path));
  });
  t.add("rgba", [](CommandCall& call) -> Answer {
    // The reply is a JSON array of numbers: 16 bytes a byte while it is built and up to 4
    // bytes a byte as text, so it is kept to the largest icon (256x256).
    constexpr std::size_t kMaxReplyBytes = std::size_t{256} * 1024;
    OSTREL_TRY_ARG(image, image_arg(call));
    // The check is on the RGBA byte count, so 256x256 at 4 bytes a pixel, 262144 bytes, is the
    // largest image that passes.
    if (image->rgba().size() > kMaxReplyBytes)
      return make_error("the image is too large for an rgba reply: " + std::to_string(image->width()) +
                        "x" + std::to_string(image->height()) + " is " +
                        std::to_string(image->rgba().size()) + " bytes of RGBA (at most " +
                        std::to_string(kMaxReplyBytes) + ")");
    return json(image->rgba());
  });
  t.add("size", [](CommandCall& call) -> Answer {
    OSTREL_TRY_ARG(image, image_arg(call));
    return json{{"width", image->width()}, {"height", image->height()}};
  });
  return t;
}

}  // namespace

// Accepts the three forms a page may give for an image: an integer id within the unsigned 32-bit
// range, looked up in table; a string, taken as a path in the resource folder; or PNG bytes, as
// binary or as an array of numbers.
Result<std::shared_ptr<ImageResource>> image_from_page_value(const ResourceTable& table,
                                                            const fs::path& resource_dir,
                                                            const json& value) {
  // Negative or too-large integers fall through to the final error instead of being truncated into
  // an id.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::uint64_t>() <= UINT32_MAX) {
    auto image = table.get<ImageResource>(value.get<ResourceId>());
    if (!image) return make_error("no image with resource id " + value.dump());
    return image;
  }
  if (value.is_string()) return image_from_resource_file(resource_dir, value.get<std::string>());
  if (value.is_array() || value.is_binary()) {
    std::vector<std::uint8_t> bytes;
    if (value.is_binary()) {
      bytes.assign(value.get_binary().begin(), value.get_binary().end());
    } else {
      // Arrays are capped at the encoded-file limit before any element is read, as in byte_list.
      if (value.size() > image_codec::kMaxEncodedBytes) return make_error("the PNG data is too large");
      for (const auto& b : value) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
          return make_error("the image data is not a sequence of bytes");
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
      }
    }
    return image_from_png(bytes);
  }
  return make_error("an image is a resource id, PNG bytes or a path in the resource folder, not " +
                    json_value_kind(value));
}

// The resource folder is the executable's directory; when that is unknown the path stays empty,
// and from_path then answers that the resource folder is unknown.
Plugin image_plugin_new() {
  auto exe = executable_directory();
  fs::path dir = exe ? *exe : fs::path();
  auto builder = plugin_builder_new("image");
  plugin_builder_set_command_handler(builder, plugin_util::table_handler(make_table(dir)));
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace ostrel
