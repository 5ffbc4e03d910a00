#include "ostrel/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ostrel {

namespace {

FileRead refused(FileReadStatus status, std::string error) {
  FileRead out;
  out.status = status;
  out.error = std::move(error);
  return out;
}

FileRead system_error(int code) {
  const bool missing = code == ENOENT || code == ENOTDIR;
  return refused(missing ? FileReadStatus::Missing : FileReadStatus::Failed, std::strerror(code));
}

FileRead too_large(std::size_t limit) {
  return refused(FileReadStatus::TooLarge, "more than " + std::to_string(limit) + " bytes");
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

FileRead read_regular_file(const std::filesystem::path& path, std::size_t limit,
                           FinalLink final_link) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (final_link == FinalLink::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return system_error(errno);
  FdCloser closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return refused(FileReadStatus::NotRegular, "not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return too_large(limit);

  // One byte past the size that fstat saw tells a file that grew meanwhile; the buffer grows
  // with such a file up to one byte past the limit, and no further.
  const std::size_t past_limit = limit == SIZE_MAX ? limit : limit + 1;
  FileRead out;
  out.bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == out.bytes.size()) {
      if (done > limit) return too_large(limit);
      out.bytes.resize(std::min(past_limit, done * 2));
    }
    const ssize_t n = ::read(fd, out.bytes.data() + done, out.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.bytes.resize(done);
  out.status = FileReadStatus::Read;
  return out;
}

}  // namespace ostrel
