#include "store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include "ostrel/json_read.hpp"
#include "ostrel/utf8.hpp"

namespace reg {
namespace fs = std::filesystem;
namespace {

// Nesting of a store at its deepest: the document, the root key, then a list of subkeys
// and a key for each level below the root, and a value in the deepest key's list.
constexpr std::size_t kMaxStoreNesting = 2 + 2 * kMaxKeyDepth + 2;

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

std::string size_text(std::size_t bytes) {
  return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// A text for one line of a message: control characters become blanks, and a long text is
// cut at a character boundary.
std::string one_line(std::string_view text) {
  constexpr std::size_t kLimit = 300;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto step = ostrel::utf8_next(text.substr(i));
    if (out.size() + step.length > kLimit) return out + "...";
    if (!step.valid) {
      out += "?";
    } else if (step.length == 1 &&
               (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f)) {
      out += ' ';
    } else {
      out.append(text, i, step.length);
    }
    i += step.length;
  }
  return out;
}

std::string kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

// What reading the store found: its tree, or what is wrong with it.
struct Loaded {
  std::optional<Key> tree;
  std::string damage;
};

Loaded damaged(std::string what) { return Loaded{std::nullopt, std::move(what)}; }

// Reads the store without following a link and without blocking on what is not a regular
// file; only the failures of the system (no permission, for one) are errors.
Loaded load(const fs::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) {
    if (errno == ENOENT) return Loaded{Key{}, {}};
    fail("read", file, errno);
  }
  const std::string not_regular = ", not a regular file";
  if (!S_ISREG(status.st_mode)) return damaged("it is " + kind_of(status.st_mode) + not_regular);
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Loaded{Key{}, {}};
    if (errno == ELOOP || errno == ENXIO) return damaged("it is not a regular file");
    fail("read", file, errno);
  }
  if (::fstat(fd.get(), &status) != 0) fail("read", file, errno);
  if (!S_ISREG(status.st_mode)) return damaged("it is " + kind_of(status.st_mode) + not_regular);
  const std::string too_large = "it is larger than " + size_text(kMaxStoreBytes);
  if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > kMaxStoreBytes) {
    return damaged(too_large);
  }
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", file, errno);
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxStoreBytes) return damaged(too_large);
    text.append(buffer, static_cast<size_t>(n));
  }
  if (text.empty()) return damaged("the file is empty");
  auto document = ostrel::json_read(text, ostrel::JsonReadOptions{.max_depth = kMaxStoreNesting});
  if (!document) return damaged(document.error().message);
  try {
    return Loaded{hive_from_json(*document), {}};
  } catch (const HiveFormatError& e) {
    return damaged(e.what());
  }
}

// YYYYMMDD-hhmmss in UTC.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

// Renames without replacing anything that has the new name.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without that kind of rename: a second name, then the old one goes.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    errno = error;
    return -1;
  }
  return 0;
}

// Moves the damaged store to a name of its own beside it and says so on standard error.
// Under the lock.
void set_aside(const fs::path& file, const std::string& damage) {
  const std::string what = one_line(damage);
  const std::string stamp = utc_stamp();
  for (int n = 0; n < 1000; ++n) {
    fs::path aside = file;
    aside += ".damaged-" + stamp + (n == 0 ? std::string() : "-" + std::to_string(n));
    if (rename_no_replace(file, aside) == 0) {
      std::cerr << "WARNING: The registry store " << file.native() << " is damaged (" << what
                << "); it was kept as " << aside.native() << " and a new store is begun.\n";
      return;
    }
    if (errno == ENOENT) return;  // gone already: nothing is left to keep
    if (errno != EEXIST) {
      throw StoreError("ERROR: The registry store " + file.native() + " is damaged (" + what +
                       ") and could not be moved aside: " + os_error(errno));
    }
  }
  throw StoreError("ERROR: The registry store " + file.native() + " is damaged (" + what +
                   ") and could not be moved aside: every new name is taken.");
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
  Loaded loaded = load(file_);
  if (loaded.tree) return std::move(*loaded.tree);
  // A writer may have replaced the document since; the lock settles what the store holds.
  Update update(*this);
  return update.read();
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

Key Store::Update::read() {
  Loaded loaded = load(store_.file_);
  if (loaded.tree) return std::move(*loaded.tree);
  set_aside(store_.file_, loaded.damage);
  return Key{};
}

void Store::Update::write(const Key& root) {
  std::string text;
  try {
    text = hive_to_json(root).dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    throw StoreError(std::string("ERROR: Cannot store the data: ") + e.what());
  }
  if (text.size() > kMaxStoreBytes) {
    throw StoreError("ERROR: Cannot store the data: the registry store would be larger than " +
                     size_text(kMaxStoreBytes) + ".");
  }
  // Only the holder of the lock writes the temporary file, so one fixed name will do; what a
  // writer that was stopped half-way left there is removed first, whatever it is, so that
  // the new document always goes to a new regular file.
  if (::unlink(store_.temp_.c_str()) != 0 && errno != ENOENT) fail("remove", store_.temp_, errno);
  {
    Fd fd(::open(store_.temp_.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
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
