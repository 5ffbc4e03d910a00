// Images from PNG data and from files of the program's resource folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "image_png.hpp"
#include "ostrel/plugins/image.hpp"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& dir, const fs::path& candidate) {
  auto d = dir.begin(), c = candidate.begin();
  for (; d != dir.end(); ++d, ++c) {
    if (d->empty() && std::next(d) == dir.end()) break;  // a trailing separator
    if (c == candidate.end() || *d != *c) return false;
  }
  return true;
}

Result<std::vector<std::uint8_t>> read_regular_file(const fs::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return make_error("cannot open the image file: " + std::string(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return make_error("cannot read the image file: " + std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return make_error("the image path is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit) return make_error("the image file is too large");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error("cannot read the image file: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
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
  if (path.find('\0') != std::string_view::npos) return make_error("the image path is not valid");
  std::error_code ec;
  const fs::path base = fs::canonical(resource_dir, ec);
  if (ec || resource_dir.empty()) return make_error("the program's resource folder is unknown");
  fs::path requested(path);
  if (requested.is_relative()) requested = base / requested;
  // First the folders on the way, then the file itself once it is known to exist.
  fs::path weak = fs::weakly_canonical(requested, ec);
  if (ec || !inside(base, weak))
    return make_error("the image path is outside the program's resource folder");
  fs::path real = fs::canonical(requested, ec);
  if (ec) return make_error("cannot open the image file: " + ec.message());
  if (!inside(base, real))
    return make_error("the image path is outside the program's resource folder");
  auto bytes = read_regular_file(real, image_codec::kMaxEncodedBytes);
  if (!bytes) return bytes.error();
  return image_from_png(*bytes);
}

}  // namespace ostrel
