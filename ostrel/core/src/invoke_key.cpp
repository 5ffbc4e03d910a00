// The per-run invoke key: 16 bytes from the kernel's random source, in Z85.

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "app_shared.hpp"
#include "ostrel/fatal.hpp"

namespace ostrel::detail {

// Each 4-byte group, read big-endian, becomes five base-85 digits, most significant first; the
// value 86, for example, gives the digits 0,0,0,1,1. The 16-byte key thus gives 20 characters.
std::string z85_encode(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  out.reserve(size / 4 * 5);
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint32_t value = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                          (std::uint32_t{data[i + 2]} << 8) | std::uint32_t{data[i + 3]};
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string new_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps filling from where it stopped.
  // An interrupted call is retried, and any other error is a fatal stop with the system's error
  // text.
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal_stop_with("failed to draw the invoke key", std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return z85_encode(bytes.data(), bytes.size());
}

}  // namespace ostrel::detail
