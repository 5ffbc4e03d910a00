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

struct OpenFile {
  int fd = -1;
  std::uint64_t size = 0;  // as fstat saw it
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the file without waiting and checks what it is: Read when it may be read.
FileRead open_checked(const std::filesystem::path& path, std::size_t limit, FinalLink final_link,
                      OpenFile& file) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (final_link == FinalLink::Refuse) flags |= O_NOFOLLOW;
  file.fd = ::open(path.c_str(), flags);
  if (file.fd < 0) return system_error(errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return refused(FileReadStatus::NotRegular, "not a regular file");
  file.size = static_cast<std::uint64_t>(st.st_size);
  if (file.size > limit) return too_large(limit);
  FileRead ok;
  ok.status = FileReadStatus::Read;
  return ok;
}

}  // namespace

FileRead check_regular_file(const std::filesystem::path& path, std::size_t limit,
                            FinalLink final_link) {
  OpenFile file;
  return open_checked(path, limit, final_link, file);
}

FileRead read_regular_file(const std::filesystem::path& path, std::size_t limit,
                           FinalLink final_link) {
  OpenFile file;
  FileRead out = open_checked(path, limit, final_link, file);
  if (out.status != FileReadStatus::Read) return out;

  // One byte past the size that fstat saw tells a file that grew meanwhile; the buffer grows
  // with such a file up to one byte past the limit, and no further.
  const std::size_t past_limit = limit == SIZE_MAX ? limit : limit + 1;
  out.bytes.resize(static_cast<std::size_t>(file.size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == out.bytes.size()) {
      if (done > limit) return too_large(limit);
      out.bytes.resize(std::min(past_limit, done * 2));
    }
    const ssize_t n = ::read(file.fd, out.bytes.data() + done, out.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.bytes.resize(done);
  return out;
}

}  // namespace ostrel
