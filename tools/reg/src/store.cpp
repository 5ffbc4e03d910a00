#include "store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace reg {
namespace fs = std::filesystem;
namespace {

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw StoreError("ERROR: Cannot " + what + " " + path.native() + ": " + os_error(error));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void write_all(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path, errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void make_dirs(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) fail("create", partial, errno);
  }
}

}  // namespace

Store::Store(fs::path dir)
    : dir_(dir), file_(dir / "hkcu.json"), temp_(dir / "hkcu.json.tmp"), lock_(dir / "hkcu.lock") {}

Store Store::locate() {
  // XDG: a relative XDG_CONFIG_HOME is to be ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return Store(fs::path(config) / "ostrel-reg");
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') {
    throw StoreError(
        "ERROR: Cannot find the folder for the registry store: set XDG_CONFIG_HOME or HOME.");
  }
  return Store(fs::path(home) / ".config" / "ostrel-reg");
}

Key Store::read() const {
  Fd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Key{};
    fail("read", file_, errno);
  }
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", file_, errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  const std::string damaged = "ERROR: The registry store " + file_.native() + " is damaged (";
  const std::string untouched = "); it was left as it is: repair or remove it.";
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw StoreError(damaged + e.what() + untouched);
  }
  try {
    return hive_from_json(document);
  } catch (const HiveFormatError& e) {
    throw StoreError(damaged + e.what() + untouched);
  }
}

Store::Update::Update(const Store& store) : store_(store) {
  make_dirs(store_.dir_);
  Fd fd(::open(store_.lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) fail("open", store_.lock_, errno);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) fail("lock", store_.lock_, errno);
  }
  lock_fd_ = fd.release();
}

Store::Update::~Update() { ::close(lock_fd_); }  // closing releases the lock

void Store::Update::write(const Key& root) {
  std::string text;
  try {
    text = hive_to_json(root).dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    throw StoreError(std::string("ERROR: Cannot store the data: ") + e.what());
  }
  // Only the holder of the lock writes the temporary file, so one fixed name will do; what a
  // writer that was stopped half-way left there is simply written over.
  {
    Fd fd(::open(store_.temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                 0600));
    if (fd.get() < 0) fail("create", store_.temp_, errno);
    write_all(fd.get(), text, store_.temp_);
    if (::fsync(fd.get()) != 0) fail("flush", store_.temp_, errno);
    if (::close(fd.release()) != 0) fail("write", store_.temp_, errno);
  }
  if (::rename(store_.temp_.c_str(), store_.file_.c_str()) != 0) {
    fail("replace", store_.file_, errno);
  }
  Fd dir(::open(store_.dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // the rename itself on disk; best effort
}

}  // namespace reg
