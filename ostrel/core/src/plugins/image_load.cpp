// Images from PNG data and from files of the program's resource folder.

#include <string>
#include <system_error>

#include "image_png.hpp"
#include "ostrel/file_read.hpp"
#include "ostrel/plugins/image.hpp"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Whether candidate begins with every path component of dir, compared one by one; an empty last
// component of dir, from a trailing separator, is skipped. E.g. dir /res/ matches candidate
// /res/icons/a.png, while /resx/a.png fails on the second component.
bool inside(const fs::path& dir, const fs::path& candidate) {
  auto d = dir.begin(), c = candidate.begin();
  for (; d != dir.end(); ++d, ++c) {
    if (d->empty() && std::next(d) == dir.end()) break;  // a trailing separator
    if (c == candidate.end() || *d != *c) return false;
  }
  return true;
}

Result<std::string> read_image_file(const fs::path& path) {
  // The path is resolved already: a link put in its place meanwhile is refused.
  auto read = read_regular_file(path, image_codec::kMaxEncodedBytes, FinalLink::Refuse);
  switch (read.status) {
    case FileReadStatus::Read: break;
    case FileReadStatus::NotRegular: return make_error("the image path is not a regular file");
    case FileReadStatus::TooLarge:
      return make_error("the image file is too large (at most " +
                        std::to_string(image_codec::kMaxEncodedBytes) + " bytes)");
    case FileReadStatus::Missing:
    // Missing and Failed share one message, which carries the read's own error text.
    case FileReadStatus::Failed: return make_error("cannot open the image file: " + read.error);
  }
  return std::move(read.bytes);
}

}  // namespace

Result<std::shared_ptr<ImageResource>> image_from_png(std::span<const std::uint8_t> bytes) {
  auto decoded = image_codec::decode_png(bytes);
  if (!decoded) return decoded.error();
  return std::make_shared<ImageResource>(std::move(decoded->pixels), decoded->width, decoded->height);
}

Result<std::shared_ptr<ImageResource>> image_from_resource_file(const fs::path& resource_dir,
                                                                std::string_view path) {
  if (path.empty()) return make_error("the image path is empty");
  // An embedded NUL is refused before the text becomes a path.
  if (path.find('\0') != std::string_view::npos) return make_error("the image path is not valid");
  std::error_code ec;
  const fs::path base = fs::canonical(resource_dir, ec);
  // An empty resource_dir is refused as well, whatever canonical reports.
  if (ec || resource_dir.empty()) return make_error("the program's resource folder is unknown");
  fs::path requested(path);
  // Relative paths are taken from the resource folder; absolute ones are kept as given and must
  // still lie inside it.
  if (requested.is_relative()) requested = base / requested;
  // First the folders on the way, then the file itself once it is known to exist.
  fs::path weak = fs::weakly_canonical(requested, ec);
  // weakly_canonical resolves dot-dot parts and links in the folders that exist, so a request such
  // as ../x.png is refused here even when the file is missing.
  if (ec || !inside(base, weak))
    return make_error("the image path is outside the program's resource folder");
  // canonical then resolves the file itself and fails if it does not exist; the second inside
  // check catches a final link that points out of the folder.
  fs::path real = fs::canonical(requested, ec);
  if (ec) return make_error("cannot open the image file: " + ec.message());
  if (!inside(base, real))
    return make_error("the image path is outside the program's resource folder");
  auto bytes = read_image_file(real);
  if (!bytes) return bytes.error();
  // The file's bytes are viewed as unsigned bytes for the PNG decoder, without a copy.
  return image_from_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace ostrel
