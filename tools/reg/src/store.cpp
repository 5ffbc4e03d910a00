#include "store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "ostrel/json_read.hpp"
#include "ostrel/utf8.hpp"

namespace reg {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// The names in the store's folder.
constexpr const char* kStoreName = "hkcu.json";
constexpr const char* kLockName = "hkcu.lock";
constexpr const char* kTempName = "hkcu.json.tmp";

// An entry of the store's folder that can be found damaged, in the words of the warning.
struct Entry {
  const char* title;  // "registry store"
  const char* fresh;  // what the command goes on with
};
constexpr Entry kStoreEntry{"registry store", "a new store is begun"};
constexpr Entry kLockEntry{"registry store's lock file", "a new lock file is made"};
constexpr Entry kTempEntry{"registry store's temporary file", "a new temporary file is made"};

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
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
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

const std::string kNotRegular = ", not a regular file";

// What is wrong with what stands at `path` where the tool keeps a file of its own: nothing
// when it is a regular file, when nothing is there, or when the system will not say.
std::optional<std::string> wrong_kind(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return std::nullopt;
  return "it is " + kind_of(status.st_mode) + kNotRegular;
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
  if (!S_ISREG(status.st_mode)) return damaged("it is " + kind_of(status.st_mode) + kNotRegular);
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Loaded{Key{}, {}};
    if (errno == ELOOP || errno == ENXIO) return damaged("it is not a regular file");
    fail("read", file, errno);
  }
  if (::fstat(fd.get(), &status) != 0) fail("read", file, errno);
  if (!S_ISREG(status.st_mode)) return damaged("it is " + kind_of(status.st_mode) + kNotRegular);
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

// The age of a copy that set_aside kept, from its name: <entry>.damaged-<UTC time>[-n];
// nothing for any other name.
std::optional<std::tuple<std::string, int>> copy_age(std::string_view name) {
  for (std::string_view entry : {kStoreName, kLockName, kTempName}) {
    const std::string prefix = std::string(entry) + ".damaged-";
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    const auto digits = [](std::string_view text) {
      return !text.empty() &&
             std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (rest.size() < 15 || !digits(rest.substr(0, 8)) || rest[8] != '-' ||
        !digits(rest.substr(9, 6))) {
      continue;
    }
    const std::string stamp(rest.substr(0, 15));
    rest.remove_prefix(15);
    if (rest.empty()) return std::tuple{stamp, 0};
    if (rest[0] == '-' && rest.size() <= 4 && digits(rest.substr(1))) {
      return std::tuple{stamp, std::stoi(std::string(rest.substr(1)))};
    }
  }
  return std::nullopt;
}

// A copy kept aside in the store's folder.
struct Copy {
  std::tuple<std::string, int> age;
  fs::path path;
  bool operator<(const Copy& other) const {
    return std::tie(age, path) < std::tie(other.age, other.path);
  }
};

std::vector<Copy> copies_in(const fs::path& dir) {
  std::vector<Copy> copies;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (auto age = copy_age(it->path().filename().native())) copies.push_back({*age, it->path()});
  }
  return copies;
}

// Keeps the newest kMaxDamagedCopies of the copies, `kept` (the one just set aside) always
// among them. Removing an old copy is best effort: one that cannot be removed stays, and
// the command goes on all the same.
void remove_oldest_copies(std::vector<Copy> copies, const fs::path& kept) {
  if (copies.size() <= kMaxDamagedCopies) return;
  std::sort(copies.begin(), copies.end());
  std::size_t excess = copies.size() - kMaxDamagedCopies;
  for (const Copy& copy : copies) {
    if (excess == 0) break;
    if (copy.path == kept) continue;
    std::error_code ignored;
    fs::remove_all(copy.path, ignored);  // a copy that was a folder goes with what it holds
    --excess;
  }
}

// Moves a damaged entry to a name of its own beside it, says so on standard error, and
// removes the oldest copies beyond the limit. Under the lock that guards the entry.
//
// The copies of all three entries are numbered together within a second (-1, -2, ... after
// the first), so that their names give their order.
void set_aside(const fs::path& path, const Entry& entry, const std::string& damage) {
  const std::string what = one_line(damage);
  const std::string stamp = utc_stamp();
  const std::string title = std::string("The ") + entry.title + " " + path.native();
  std::vector<Copy> copies = copies_in(path.parent_path());
  int n = 0;
  for (const Copy& copy : copies) {
    if (std::get<0>(copy.age) == stamp) n = std::max(n, std::get<1>(copy.age) + 1);
  }
  for (; n < 1000; ++n) {
    fs::path aside = path;
    aside += ".damaged-" + stamp + (n == 0 ? std::string() : "-" + std::to_string(n));
    if (rename_no_replace(path, aside) == 0) {
      std::cerr << "WARNING: " << title << " is damaged (" << what << "); it was kept as "
                << aside.native() << " and " << entry.fresh << ".\n";
      copies.push_back({{stamp, n}, aside});
      remove_oldest_copies(std::move(copies), aside);
      return;
    }
    if (errno == ENOENT) return;  // gone already: nothing is left to keep
    if (errno != EEXIST) {
      throw StoreError("ERROR: " + title + " is damaged (" + what +
                       ") and could not be moved aside: " + os_error(errno));
    }
  }
  throw StoreError("ERROR: " + title + " is damaged (" + what +
                   ") and could not be moved aside: every new name is taken.");
}

std::string lock_wait_text(const fs::path& lock) {
  return "ERROR: Cannot lock " + lock.native() + ": it is still held by another program after " +
         std::to_string(kLockWait.count()) + " s of waiting.";
}

// Takes an exclusive lock on `fd` before `deadline`, or throws the waiting error that names
// the store's lock file.
void lock_before(int fd, const fs::path& lock, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) fail("lock", lock, errno);
    const auto now = Clock::now();
    if (now >= deadline) throw StoreError(lock_wait_text(lock));
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// Something other than a regular file at the lock file's name: it is kept aside like a
// damaged store, so that a new lock file can be made there.
//
// Writers are kept apart by the flock on the regular file at that name, and the one rule
// that keeps this sound is that nothing ever moves or removes that file: a writer that
// moved it while another held it would let the next one lock a new file and come in
// beside the holder. What is kept aside here is never a regular file, and no writer can
// hold the lock on anything else. But looking at the name and renaming it are two steps:
// two writers that both found a folder there could both come here, the first put the
// folder aside and make (and lock) a new lock file, and the second then rename that file
// away. So this runs under a lock of its own, a flock on the store's folder, and looks at
// the name again under it. While that lock is held, only another repair could turn what
// stands at the name into a regular file (a writer's open never replaces an entry and
// creates the file only where there is none), so what the second look finds is what the
// rename moves, and a regular file is left where it is.
void set_aside_lock(const fs::path& dir, const fs::path& lock, Clock::time_point deadline) {
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) fail("open", dir, errno);
  lock_before(folder.get(), lock, deadline);
  if (auto damage = wrong_kind(lock)) set_aside(lock, kLockEntry, *damage);
}  // closing the folder lets go of its lock

// The lock file, opened (and made when there is none), without following a link and
// without blocking on what is not a regular file; whatever else stands at its name is set
// aside first.
Fd open_lock(const fs::path& dir, const fs::path& lock, Clock::time_point deadline) {
  while (true) {
    Fd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                 0600));
    if (fd.get() >= 0) {
      struct stat status {};
      if (::fstat(fd.get(), &status) != 0) fail("open", lock, errno);
      if (S_ISREG(status.st_mode)) return fd;  // else a named pipe or a device
    } else if (errno != ELOOP && errno != EISDIR && errno != ENXIO) {  // a link, a folder, a socket
      fail("open", lock, errno);
    }
    if (Clock::now() >= deadline) throw StoreError(lock_wait_text(lock));
    set_aside_lock(dir, lock, deadline);
  }
}

// Frees the temporary file's name for a new document. A regular file there is what a
// writer that was stopped half-way left, and is removed; anything else no writer made,
// and is kept aside like a damaged store. Under the lock: only its holder writes there.
void clear_temp(const fs::path& temp) {
  struct stat status {};
  if (::lstat(temp.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    fail("remove", temp, errno);
  }
  if (!S_ISREG(status.st_mode)) {
    set_aside(temp, kTempEntry, "it is " + kind_of(status.st_mode) + kNotRegular);
  } else if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    fail("remove", temp, errno);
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
    : dir_(dir), file_(dir / kStoreName), temp_(dir / kTempName), lock_(dir / kLockName) {}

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
  if (loaded.tree && !wrong_kind(lock_) && !wrong_kind(temp_)) return std::move(*loaded.tree);
  // A writer may have replaced the document since; the lock settles what the store holds,
  // and taking it sets right what stands at the lock file's and the temporary file's names.
  Update update(*this);
  return update.read();
}

Store::Update::Update(const Store& store) : store_(store) {
  make_dirs(store_.dir_);
  const auto deadline = Clock::now() + kLockWait;
  Fd fd = open_lock(store_.dir_, store_.lock_, deadline);
  lock_before(fd.get(), store_.lock_, deadline);
  clear_temp(store_.temp_);
  lock_fd_ = fd.release();
}

Store::Update::~Update() { ::close(lock_fd_); }  // closing releases the lock

Key Store::Update::read() {
  Loaded loaded = load(store_.file_);
  if (loaded.tree) return std::move(*loaded.tree);
  set_aside(store_.file_, kStoreEntry, loaded.damage);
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
  // Only the holder of the lock writes the temporary file, so one fixed name will do; taking
  // the lock cleared it, so the new document always goes to a new regular file.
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
