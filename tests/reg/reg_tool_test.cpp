#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../asan_build.hpp"
#include "../temp_folder.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.\n";
constexpr const char* kSuccess = "The operation completed successfully.\n";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  int code = -1;
  std::string out, err;
};

std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("reg.exe")};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts reg.exe with its standard output and error going to the given files, and `extra`
// ("NAME=value") added to the environment.
pid_t spawn_reg(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
                const std::vector<std::string>& extra = {}) {
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  for (const auto& entry : extra) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto argv = argv_of(args);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, REG_EXE, &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Its status; a run still going after a minute is stopped (a tool that blocks fails the
// test instead of hanging it).
int wait_for(pid_t pid) {
  int status = 0;
  for (int waited_ms = 0;; waited_ms += 5) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (waited_ms == 60'000) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class RegTool : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  fs::path store() const { return dir_ / "config" / "ostrel-reg" / "hkcu.json"; }

  Outcome reg(const std::vector<std::string>& args, const std::string& tag = "run") const {
    const fs::path out = dir_ / (tag + ".out"), err = dir_ / (tag + ".err");
    Outcome outcome;
    const pid_t pid = spawn_reg(args, out, err);
    if (pid < 0) return outcome;
    const int status = wait_for(pid);
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = read_file(out);
    outcome.err = read_file(err);
    return outcome;
  }

  void add(const std::string& key, const std::string& name, const std::string& type,
           const std::string& data) const {
    const Outcome added = reg({"add", key, "/v", name, "/t", type, "/d", data, "/f"});
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(added.out, kSuccess);
    EXPECT_EQ(added.err, "");
  }

  // The one value line of `query KEY /v NAME`, or nullopt when the query fails.
  std::optional<std::string> value_line(const std::string& key, const std::string& name) const {
    const Outcome queried = reg({"query", key, "/v", name});
    if (queried.code != 0) return std::nullopt;
    std::istringstream lines(queried.out);
    std::string line;
    std::getline(lines, line);  // blank
    std::getline(lines, line);  // key
    std::getline(lines, line);
    return line;
  }

  TempFolder dir_{"ostrel-reg-test"};
};

TEST_F(RegTool, AddCreatesTheKeyAndQueryShowsIt) {
  const Outcome missing = reg({"query", "HKCU\\Software\\Pelmora"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, kNotFound);
  EXPECT_EQ(missing.out, "");

  add("HKCU\\Software\\Pelmora\\App", "DisplayName", "REG_SZ", "Pelmora Tessivo");
  add("HKCU\\Software\\Pelmora\\App", "Enabled", "REG_DWORD", "1");

  const Outcome key = reg({"query", "HKCU\\Software\\Pelmora\\App"});
  EXPECT_EQ(key.code, 0) << key.err;
  EXPECT_EQ(key.out,
            "\nHKEY_CURRENT_USER\\Software\\Pelmora\\App\n"
            "    DisplayName    REG_SZ    Pelmora Tessivo\n"
            "    Enabled    REG_DWORD    0x1\n\n");
  // Every key on the way was created too, and lists its subkey.
  const Outcome parent = reg({"query", "HKCU\\Software\\Pelmora"});
  EXPECT_EQ(parent.code, 0);
  EXPECT_EQ(parent.out,
            "\nHKEY_CURRENT_USER\\Software\\Pelmora\n\n"
            "HKEY_CURRENT_USER\\Software\\Pelmora\\App\n\n");
  EXPECT_EQ(reg({"query", "HKCU"}).code, 0);

  EXPECT_EQ(value_line("HKCU\\Software\\Pelmora\\App", "DisplayName"),
            "    DisplayName    REG_SZ    Pelmora Tessivo");
  const Outcome no_value = reg({"query", "HKCU\\Software\\Pelmora\\App", "/v", "IconUri"});
  EXPECT_EQ(no_value.code, 1);
  EXPECT_EQ(no_value.err, kNotFound);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\Pelmora\\Other"}).code, 1);
}

TEST_F(RegTool, AddWithoutAValueCreatesAnEmptyKey) {
  const Outcome added = reg({"add", "HKCU\\Software\\Empty", "/f"});
  EXPECT_EQ(added.code, 0) << added.err;
  const Outcome key = reg({"query", "HKCU\\Software\\Empty"});
  EXPECT_EQ(key.code, 0);
  EXPECT_EQ(key.out, "\nHKEY_CURRENT_USER\\Software\\Empty\n\n");
}

TEST_F(RegTool, OverwriteReplacesDataAndTypeOnlyWithForce) {
  add("HKCU\\Software\\P", "IconUri", "REG_SZ", "old");
  add("HKCU\\Software\\P", "IconUri", "REG_SZ", "new");
  EXPECT_EQ(value_line("HKCU\\Software\\P", "IconUri"), "    IconUri    REG_SZ    new");
  add("HKCU\\Software\\P", "IconUri", "REG_DWORD", "0x10");
  EXPECT_EQ(value_line("HKCU\\Software\\P", "IconUri"), "    IconUri    REG_DWORD    0x10");

  const std::string before = read_file(store());
  const Outcome refused = reg({"add", "HKCU\\Software\\P", "/v", "IconUri", "/d", "x"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("/f"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(store()), before);
  // A new value needs no /f.
  EXPECT_EQ(reg({"add", "HKCU\\Software\\P", "/v", "Other", "/d", "x"}).code, 0);
}

TEST_F(RegTool, AnAddThatChangesNothingLeavesTheFileAlone) {
  add("HKCU\\Software\\P", "DisplayName", "REG_SZ", "Pelmora Tessivo");
  add("HKCU\\Software\\P", "Enabled", "REG_DWORD", "1");
  // Every rewrite replaces the file (a new inode), so an untouched file keeps its inode.
  const auto inode = [&] {
    struct stat info {};
    return ::stat(store().c_str(), &info) == 0 ? info.st_ino : ino_t(0);
  };
  const ino_t written = inode();
  const std::string text = read_file(store());
  add("HKCU\\Software\\P", "DisplayName", "REG_SZ", "Pelmora Tessivo");
  add("hkcu\\software\\p", "ENABLED", "REG_DWORD", "0x1");
  EXPECT_EQ(reg({"add", "HKCU\\Software\\P", "/f"}).code, 0);
  EXPECT_EQ(inode(), written);
  EXPECT_EQ(read_file(store()), text);

  add("HKCU\\Software\\P", "Enabled", "REG_DWORD", "0");
  EXPECT_NE(inode(), written);
  EXPECT_EQ(value_line("HKCU\\Software\\P", "Enabled"), "    Enabled    REG_DWORD    0x0");
}

TEST_F(RegTool, NamesIgnoreCaseAndKeepTheCaseFirstWritten) {
  add("HKCU\\Software\\Classes\\AppUserModelId\\Com.Example", "DisplayName", "REG_SZ", "one");
  add("hkey_current_user\\SOFTWARE\\classes\\APPUSERMODELID\\com.example", "DISPLAYNAME",
      "reg_sz", "two");

  const Outcome key = reg({"query", "HKCU\\software\\classes\\appusermodelid\\COM.EXAMPLE"});
  EXPECT_EQ(key.code, 0) << key.err;
  EXPECT_EQ(key.out,
            "\nHKEY_CURRENT_USER\\Software\\Classes\\AppUserModelId\\Com.Example\n"
            "    DisplayName    REG_SZ    two\n\n");
  const Outcome classes = reg({"query", "HKCU\\Software\\Classes"});
  EXPECT_EQ(classes.out,
            "\nHKEY_CURRENT_USER\\Software\\Classes\n\n"
            "HKEY_CURRENT_USER\\Software\\Classes\\AppUserModelId\n\n");
}

TEST_F(RegTool, DeleteRemovesTheKeyWithItsSubkeys) {
  add("HKCU\\Software\\P\\A\\Deep", "x", "REG_SZ", "1");
  add("HKCU\\Software\\P\\B", "y", "REG_SZ", "2");

  const Outcome unforced = reg({"delete", "HKCU\\Software\\P\\A"});
  EXPECT_EQ(unforced.code, 1);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\P\\A\\Deep"}).code, 0);

  const Outcome deleted = reg({"delete", "hkcu\\software\\p\\a", "/f"});
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, kSuccess);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\P\\A"}).code, 1);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\P\\A\\Deep"}).code, 1);
  EXPECT_EQ(value_line("HKCU\\Software\\P\\B", "y"), "    y    REG_SZ    2");

  const Outcome again = reg({"delete", "HKCU\\Software\\P\\A", "/f"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, kNotFound);
  EXPECT_EQ(reg({"delete", "HKCU", "/f"}).code, 1);
  EXPECT_EQ(reg({"query", "HKCU\\Software\\P\\B"}).code, 0);
}

TEST_F(RegTool, TextDataIsKeptExactly) {
  const std::string texts[] = {"", "C:\\Program Files\\Pelmora Tessivo\\pelmora.exe",
                               "/home/op/Área de trabalho/pelmora tessivo", "/?", "/f", "  ",
                               "\"quoted\""};
  int i = 0;
  for (const std::string& text : texts) {
    // GCC 12.2 at -O3 reports -Wrestrict inside std::string's insert, inlined for "text" +
    // a temporary string: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    const std::string name = "V" + std::to_string(i++);
#pragma GCC diagnostic pop
    add("HKCU\\Software\\T", name, "REG_SZ", text);
    EXPECT_EQ(value_line("HKCU\\Software\\T", name), "    " + name + "    REG_SZ    " + text);
  }
  const Outcome bad = reg({"add", "HKCU\\Software\\T", "/v", "Bad", "/d", "\xFF\xFE", "/f"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(value_line("HKCU\\Software\\T", "Bad"), std::nullopt);
}

TEST_F(RegTool, DwordDataMustBeANumber) {
  const std::pair<std::string, std::string> good[] = {
      {"0", "0x0"}, {"1", "0x1"}, {"31", "0x1f"}, {"0x1F", "0x1f"}, {"0XfF", "0xff"},
      {"4294967295", "0xffffffff"}, {"0xFFFFFFFF", "0xffffffff"}};
  for (const auto& [data, shown] : good) {
    add("HKCU\\Software\\D", "N", "REG_DWORD", data);
    EXPECT_EQ(value_line("HKCU\\Software\\D", "N"), "    N    REG_DWORD    " + shown) << data;
  }
  const std::string before = read_file(store());
  for (const std::string data : {"", "abc", "-1", "+1", " 1", "1 ", "1.5", "0x", "0x1G",
                                 "4294967296", "0x100000000", "99999999999999999999"}) {
    const Outcome bad = reg({"add", "HKCU\\Software\\D", "/v", "N", "/t", "REG_DWORD", "/d",
                             data, "/f"});
    EXPECT_EQ(bad.code, 1) << data;
    EXPECT_NE(bad.err.find("REG_DWORD"), std::string::npos) << bad.err;
  }
  EXPECT_EQ(read_file(store()), before);
  EXPECT_EQ(reg({"add", "HKCU\\Software\\D", "/v", "N", "/t", "REG_BINARY", "/d", "00", "/f"}).code, 1);
}

TEST_F(RegTool, OnlyTheCurrentUserRootIsAvailable) {
  for (const std::string root : {"HKCU", "hkcu", "HKEY_CURRENT_USER", "Hkey_Current_User"}) {
    EXPECT_EQ(reg({"add", root + "\\Software\\R", "/v", "x", "/d", root, "/f"}).code, 0) << root;
  }
  EXPECT_EQ(value_line("HKCU\\Software\\R", "x"), "    x    REG_SZ    Hkey_Current_User");
  const std::string before = read_file(store());
  for (const std::string key : {"HKLM\\Software\\R", "HKEY_LOCAL_MACHINE\\Software\\R",
                                "HKCR\\R", "HKU\\R", "\\\\server\\HKCU\\Software\\R"}) {
    const Outcome refused = reg({"add", key, "/v", "x", "/d", "1", "/f"});
    EXPECT_EQ(refused.code, 1) << key;
    EXPECT_NE(refused.err.find("HKCU"), std::string::npos) << refused.err;
    EXPECT_EQ(reg({"query", key}).code, 1) << key;
  }
  for (const std::string key : {"HKXX\\Software", "Software\\R", "", "HKCU\\a\\\\b"}) {
    const Outcome refused = reg({"add", key, "/v", "x", "/d", "1", "/f"});
    EXPECT_EQ(refused.code, 1) << key;
    EXPECT_EQ(refused.err.rfind("ERROR: Invalid key name.", 0), 0u) << refused.err;
  }
  EXPECT_EQ(read_file(store()), before);
}

TEST_F(RegTool, BadSyntaxIsRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frob", "HKCU\\x"},
      {"add"},
      {"add", "HKCU\\x", "/v"},
      {"add", "HKCU\\x", "/v", "a", "/v", "b"},
      {"add", "HKCU\\x", "/v", "a", "/x"},
      {"add", "HKCU\\x", "extra"},
      {"add", "HKCU\\x", "/d", "1", "/f"},
      {"add", "HKCU\\x", "/v", "", "/f"},
      {"add", "HKCU\\x", "/f", "/f"},
      {"query"},
      {"query", "HKCU\\x", "/f"},
      {"delete", "HKCU\\x", "/v", "a", "/f"},
  };
  for (const auto& args : cases) {
    const Outcome outcome = reg(args);
    EXPECT_EQ(outcome.code, 1) << testing::PrintToString(args);
    EXPECT_EQ(outcome.err.rfind("ERROR: Invalid syntax.", 0), 0u) << outcome.err;
  }
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_EQ(reg({"/?"}).code, 0);
}

TEST_F(RegTool, TheStoreFollowsTheXdgRules) {
  const char* home = std::getenv("HOME");
  const std::optional<std::string> saved_home =
      home != nullptr ? std::optional<std::string>(home) : std::nullopt;
  setenv("HOME", (dir_ / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // to be ignored
  EXPECT_EQ(reg({"add", "HKCU\\x", "/f"}).code, 0);
  EXPECT_TRUE(fs::exists(dir_ / "home" / ".config" / "ostrel-reg" / "hkcu.json"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(reg({"query", "HKCU\\x"}).code, 0);
  if (saved_home) setenv("HOME", saved_home->c_str(), 1);
}

// The kinds of damage a store can come to, and how the file kept aside is recognised.
struct Damage {
  std::string name;
  std::function<void(const fs::path& store)> make;
  std::function<bool(const fs::path& kept)> kept;
};

std::vector<Damage> damages() {
  std::vector<Damage> out;
  auto text = [&out](std::string name, std::string content) {
    out.push_back({std::move(name),
                   [content](const fs::path& store) {
                     std::ofstream(store, std::ios::binary | std::ios::trunc) << content;
                   },
                   [content](const fs::path& kept) {
                     return fs::is_regular_file(fs::symlink_status(kept)) &&
                            read_file(kept) == content;
                   }});
  };
  const std::string good =
      "{\"format\": \"ostrel-reg\", \"version\": 1, \"root\": {\"values\": [], \"subkeys\": []}}";
  text("empty", "");
  text("cut short", "{\"format\": \"ostrel-reg\", \"version\": 1, \"root\": {\"values\": [");
  text("not JSON", "\xFF\xFE{}");
  text("a list", "[1, 2, 3]");
  // Comments are not JSON.
  text("a block comment",
       "{\"format\": \"ostrel-reg\", /* c */ \"version\": 1, \"root\": {\"values\": [], "
       "\"subkeys\": []}}");
  text("a line comment",
       "{\"format\": \"ostrel-reg\", \"version\": 1, \"root\": {\"values\": [], \"subkeys\": []}}"
       " // c");
  text("another format", "{\"format\": \"something else\", \"version\": 1, \"root\": {}}");
  text("another version",
       "{\"format\": \"ostrel-reg\", \"version\": 2, \"root\": {\"values\": [], \"subkeys\": []}}");
  text("a value without type",
       "{\"format\": \"ostrel-reg\", \"version\": 1, \"root\": {\"values\": [{\"name\": \"x\"}], "
       "\"subkeys\": []}}");
  text("a negative dword",
       "{\"format\": \"ostrel-reg\", \"version\": 1, \"root\": {\"values\": [{\"name\": \"x\", "
       "\"type\": \"REG_DWORD\", \"data\": -1}], \"subkeys\": []}}");
  text("a subkey twice",
       "{\"format\": \"ostrel-reg\", \"version\": 1, \"root\": {\"values\": [], \"subkeys\": ["
       "{\"name\": \"A\", \"values\": [], \"subkeys\": []},"
       "{\"name\": \"a\", \"values\": [], \"subkeys\": []}]}}");
  text("a value twice",
       "{\"format\": \"ostrel-reg\", \"version\": 1, \"root\": {\"values\": ["
       "{\"name\": \"Enabled\", \"type\": \"REG_SZ\", \"data\": \"1\"},"
       "{\"name\": \"eNABLED\", \"type\": \"REG_SZ\", \"data\": \"1\"}], \"subkeys\": []}}");
  text("a version a thousand lists deep", "{\"format\":\"ostrel-reg\",\"version\":" +
                                              std::string(1000, '[') + std::string(1000, ']') +
                                              ",\"root\":{}}");
  text("a version 50000 lists deep", "{\"format\":\"ostrel-reg\",\"version\":" +
                                         std::string(50000, '[') + std::string(50000, ']') +
                                         ",\"root\":{}}");
  text("a million levels unclosed", std::string(1'000'000, '{'));
  text("a long value name with a line break",
       "{\"format\": \"ostrel-reg\", \"version\": 1, \"root\": {\"values\": [{\"name\": \"" +
           std::string(100'000, 'n') +
           "\\n\", \"type\": \"REG_SZ\", \"data\": 1}], \"subkeys\": []}}");
  text("larger than 4 MiB", good + std::string(4 * 1024 * 1024, ' '));
  out.push_back({"a link to /dev/zero",
                 [](const fs::path& store) { fs::create_symlink("/dev/zero", store); },
                 [](const fs::path& kept) {
                   return fs::is_symlink(kept) && fs::read_symlink(kept) == "/dev/zero";
                 }});
  out.push_back({"a link to a good store",
                 [good](const fs::path& store) {
                   const fs::path target = store.parent_path().parent_path() / "elsewhere.json";
                   std::ofstream(target) << good;
                   fs::create_symlink(target, store);
                 },
                 [good](const fs::path& kept) {
                   return fs::is_symlink(kept) && read_file(kept) == good;
                 }});
  out.push_back({"a named pipe",
                 [](const fs::path& store) { ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0); },
                 [](const fs::path& kept) { return fs::is_fifo(fs::symlink_status(kept)); }});
  out.push_back({"a folder",
                 [](const fs::path& store) {
                   fs::create_directory(store);
                   std::ofstream(store / "inside") << "kept";
                 },
                 [](const fs::path& kept) { return read_file(kept / "inside") == "kept"; }});
  return out;
}

// What a warning calls the damaged entry, and what it says the command goes on with.
struct Kind {
  const char* title;
  const char* fresh;
};
const Kind kStoreKind{"registry store", "a new store is begun"};
const Kind kLockKind{"registry store's lock file", "a new lock file is made"};
const Kind kTempKind{"registry store's temporary file", "a new temporary file is made"};

// The one line that says where a damaged entry went: the name it was kept under, or
// nullopt when `line` is not that line.
std::optional<fs::path> kept_as(const std::string& line, const fs::path& entry,
                                const Kind& kind = kStoreKind) {
  const std::string head = std::string("WARNING: The ") + kind.title + " " + entry.native() +
                           " is damaged (";
  const std::string middle = "); it was kept as ";
  const std::string tail = std::string(" and ") + kind.fresh + ".";
  if (line.rfind(head, 0) != 0 || line.size() < tail.size() ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return std::nullopt;
  }
  const auto at = line.rfind(middle);
  if (at == std::string::npos || at < head.size()) return std::nullopt;
  return fs::path(line.substr(at + middle.size(), line.size() - tail.size() - at - middle.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The copies kept aside in the store's folder, and its other entries.
struct FolderCount {
  long copies = 0, others = 0;
};
FolderCount count_folder(const fs::path& folder) {
  FolderCount count;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++(entry.path().filename().native().find(".damaged-") != std::string::npos ? count.copies
                                                                               : count.others);
  }
  return count;
}

constexpr long kMaxCopies = 3;

// Every operation finds a damaged store, keeps it aside under a new name, says where in one
// line, and carries on with a fresh store; the next run is quiet.
TEST_F(RegTool, ADamagedStoreIsKeptAsideAndANewOneBegun) {
  add("HKCU\\Software\\P", "x", "REG_SZ", "1");
  const fs::path folder = store().parent_path();
  const std::string operations[] = {"add", "query", "delete"};
  for (const Damage& damage : damages()) {
    for (const std::string& operation : operations) {
      SCOPED_TRACE(damage.name + ", " + operation);
      fs::remove_all(store());
      damage.make(store());
      const FolderCount before = count_folder(folder);

      Outcome outcome;
      if (operation == "add") {
        outcome = reg({"add", "HKCU\\Software\\P", "/v", "y", "/d", "2", "/f"});
      } else if (operation == "query") {
        outcome = reg({"query", "HKCU"});
      } else {
        outcome = reg({"delete", "HKCU\\Software\\P", "/f"});
      }
      const auto lines = lines_of(outcome.err);
      ASSERT_FALSE(lines.empty()) << "code " << outcome.code;
      const auto kept = kept_as(lines[0], store());
      ASSERT_TRUE(kept) << lines[0].substr(0, 400);
      EXPECT_EQ(kept->parent_path(), folder);
      EXPECT_EQ(kept->filename().native().rfind("hkcu.json.damaged-", 0), 0u) << *kept;
      EXPECT_TRUE(damage.kept(*kept));
      EXPECT_LE(lines[0].size(), 1000u);

      if (operation == "add") {
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.out, kSuccess);
        EXPECT_EQ(lines.size(), 1u) << outcome.err;
        EXPECT_EQ(value_line("HKCU\\Software\\P", "y"), "    y    REG_SZ    2");
        EXPECT_EQ(value_line("HKCU\\Software\\P", "x"), std::nullopt);
      } else if (operation == "query") {
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.out, "\nHKEY_CURRENT_USER\n\n");
        EXPECT_EQ(lines.size(), 1u) << outcome.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status(store())));
      } else {
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.err, lines[0] + "\n" + kNotFound);
      }
      // Kept beside it, under a name of its own: the folder holds one copy more, up to the
      // limit, and the damaged entry's name is free but for the fresh store of an add.
      const FolderCount after = count_folder(folder);
      EXPECT_EQ(after.copies, std::min(before.copies + 1, kMaxCopies));
      EXPECT_EQ(after.others, before.others - 1 + (operation == "add" ? 1 : 0));
      const Outcome next = reg({"query", "HKCU"});
      EXPECT_EQ(next.code, 0);
      EXPECT_EQ(next.err, "");
    }
  }
}

// Damaged again within the same second: each one is kept under a name of its own.
TEST_F(RegTool, AStoreKeptAsideIsNeverWrittenOver) {
  fs::create_directories(store().parent_path());
  std::map<fs::path, std::string> kept;
  for (int i = 0; i < 3; ++i) {
    const std::string text = "damaged " + std::to_string(i);
    std::ofstream(store(), std::ios::binary | std::ios::trunc) << text;
    const Outcome outcome = reg({"add", "HKCU\\Software\\P", "/v", "y", "/d", "2", "/f"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const auto name = kept_as(lines_of(outcome.err).at(0), store());
    ASSERT_TRUE(name) << outcome.err;
    kept.emplace(*name, text);
  }
  EXPECT_EQ(kept.size(), 3u);
  for (const auto& [name, text] : kept) EXPECT_EQ(read_file(name), text) << name;
}

TEST_F(RegTool, AnAddThatWouldMakeTheStoreTooLargeIsRefused) {
  // A store some 300 KB short of the bound, written as the tool writes one, so that a few
  // adds of 120 KB (about the most one argument may hold) reach it.
  const std::string seed(4 * 1024 * 1024 - 300'000, 's');
  fs::create_directories(store().parent_path());
  std::ofstream(store(), std::ios::binary)
      << "{\"format\": \"ostrel-reg\", \"version\": 1, \"root\": {\"values\": [], \"subkeys\": ["
         "{\"name\": \"Software\", \"values\": [], \"subkeys\": ["
         "{\"name\": \"Big\", \"values\": [{\"name\": \"Seed\", \"type\": \"REG_SZ\", \"data\": \""
      << seed << "\"}], \"subkeys\": []}]}]}}";
  const std::string data(120'000, 'd');
  int added = 0;
  Outcome refused;
  for (; added < 10; ++added) {
    const std::string name = "V" + std::to_string(added);
    refused = reg({"add", "HKCU\\Software\\Big", "/v", name, "/d", data, "/f"});
    if (refused.code != 0) break;
  }
  EXPECT_GE(added, 1);
  ASSERT_LE(added, 3);
  EXPECT_EQ(refused.err,
            "ERROR: Cannot store the data: the registry store would be larger than 4 MiB.\n");
  // Everything added before is still there.
  for (const std::string& name : {std::string("Seed"), "V" + std::to_string(added - 1)}) {
    const Outcome query = reg({"query", "HKCU\\Software\\Big", "/v", name});
    EXPECT_EQ(query.code, 0) << name << ": " << query.err;
    EXPECT_EQ(query.err, "") << name;
  }
  EXPECT_FALSE(value_line("HKCU\\Software\\Big", "V" + std::to_string(added)));
}

// What a writer stopped half-way left at the temporary name (a regular file) is removed
// without a word; whatever else stands there is kept aside, and neither stops a write.
TEST_F(RegTool, WhateverLiesAtTheTemporaryNameDoesNotStopAWrite) {
  add("HKCU\\Software\\P", "x", "REG_SZ", "1");
  const fs::path temp = store().parent_path() / "hkcu.json.tmp";
  std::ofstream(temp) << "{\"format\": \"ostrel-reg\", \"vers";
  add("HKCU\\Software\\P", "w", "REG_SZ", "0");
  ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
  EXPECT_EQ(reg({"add", "HKCU\\Software\\P", "/v", "y", "/d", "2", "/f"}).code, 0);
  fs::create_symlink("/dev/null", temp);
  EXPECT_EQ(reg({"add", "HKCU\\Software\\P", "/v", "z", "/d", "3", "/f"}).code, 0);
  EXPECT_EQ(value_line("HKCU\\Software\\P", "x"), "    x    REG_SZ    1");
  EXPECT_EQ(value_line("HKCU\\Software\\P", "y"), "    y    REG_SZ    2");
  EXPECT_EQ(value_line("HKCU\\Software\\P", "z"), "    z    REG_SZ    3");
}

// The kinds of thing that can stand where the tool keeps its lock file or its temporary
// file, and how the copy kept aside is recognised.
struct WrongKind {
  std::string name;
  std::function<void(const fs::path&)> make;
  std::function<bool(const fs::path& kept)> kept;
};

std::vector<WrongKind> wrong_kinds() {
  return {
      {"a folder",
       [](const fs::path& at) {
         fs::create_directory(at);
         std::ofstream(at / "inside") << "kept";
       },
       [](const fs::path& kept) { return read_file(kept / "inside") == "kept"; }},
      {"a dangling link",
       [](const fs::path& at) { fs::create_symlink(at.parent_path() / "nowhere", at); },
       [](const fs::path& kept) {
         return fs::is_symlink(kept) && fs::read_symlink(kept).filename() == "nowhere";
       }},
      {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       [](const fs::path& kept) {
         return fs::is_symlink(kept) && fs::read_symlink(kept) == "/dev/zero";
       }},
      {"a link to a regular file",
       [](const fs::path& at) {
         std::ofstream(at.parent_path().parent_path() / "other") << "other";
         fs::create_symlink(at.parent_path().parent_path() / "other", at);
       },
       [](const fs::path& kept) { return fs::is_symlink(kept) && read_file(kept) == "other"; }},
      {"a named pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       [](const fs::path& kept) { return fs::is_fifo(fs::symlink_status(kept)); }},
      {"a socket",
       [](const fs::path& at) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(at.native().size(), sizeof address.sun_path);
         std::copy(at.native().begin(), at.native().end(), address.sun_path);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       [](const fs::path& kept) { return fs::is_socket(fs::symlink_status(kept)); }},
  };
}

// Something other than a regular file at the lock file's or the temporary file's name is
// treated like a damaged store, by every operation: kept aside, one line, and the command
// does its work; the next one is quiet.
TEST_F(RegTool, AWrongKindOfLockOrTemporaryFileIsKeptAside) {
  add("HKCU\\Software\\P", "x", "REG_SZ", "1");
  const fs::path folder = store().parent_path();
  const std::pair<fs::path, Kind> entries[] = {{folder / "hkcu.lock", kLockKind},
                                               {folder / "hkcu.json.tmp", kTempKind}};
  for (const auto& [entry, kind] : entries) {
    for (const WrongKind& wrong : wrong_kinds()) {
      for (const std::string operation : {"add", "query", "delete"}) {
        SCOPED_TRACE(entry.filename().native() + ", " + wrong.name + ", " + operation);
        if (operation == "delete") add("HKCU\\Software\\P\\Sub", "s", "REG_SZ", "1");
        fs::remove_all(entry);
        wrong.make(entry);

        Outcome outcome;
        if (operation == "add") {
          outcome = reg({"add", "HKCU\\Software\\P", "/v", "y", "/d", "2", "/f"});
        } else if (operation == "query") {
          outcome = reg({"query", "HKCU\\Software\\P", "/v", "x"});
        } else {
          outcome = reg({"delete", "HKCU\\Software\\P\\Sub", "/f"});
        }
        EXPECT_EQ(outcome.code, 0) << outcome.err;
        const auto lines = lines_of(outcome.err);
        ASSERT_EQ(lines.size(), 1u) << outcome.err;
        const auto kept = kept_as(lines[0], entry, kind);
        ASSERT_TRUE(kept) << lines[0];
        EXPECT_EQ(kept->parent_path(), folder);
        EXPECT_EQ(kept->filename().native().rfind(entry.filename().native() + ".damaged-", 0), 0u);
        EXPECT_TRUE(wrong.kept(*kept)) << *kept;
        EXPECT_EQ(outcome.out, operation == "query"
                                   ? "\nHKEY_CURRENT_USER\\Software\\P\n    x    REG_SZ    1\n\n"
                                   : kSuccess);

        // The next command is quiet, and finds what this one did.
        const Outcome next = reg({"query", "HKCU\\Software\\P"});
        EXPECT_EQ(next.code, 0);
        EXPECT_EQ(next.err, "");
        EXPECT_NE(next.out.find("    x    REG_SZ    1\n"), std::string::npos) << next.out;
        if (operation == "add") {
          EXPECT_NE(next.out.find("    y    REG_SZ    2\n"), std::string::npos) << next.out;
        } else if (operation == "delete") {
          EXPECT_EQ(next.out.find("P\\Sub"), std::string::npos) << next.out;
        }
        EXPECT_LE(count_folder(folder).copies, kMaxCopies);
      }
    }
  }
}

// Writers that all find a folder at the lock file's name: one of them keeps it aside, and
// they are still let in one at a time (no update is lost).
TEST_F(RegTool, WritersThatFindTheLockDamagedAtTheSameTimeLoseNoUpdate) {
  constexpr int kRounds = 5, kWriters = 4;
  add("HKCU\\Software\\Race", "first", "REG_SZ", "1");
  const fs::path lock = store().parent_path() / "hkcu.lock";
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(lock);
    fs::create_directory(lock);
    std::vector<Outcome> outcomes(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        const std::string name = "R" + std::to_string(round) + "-" + std::to_string(w);
        outcomes[static_cast<size_t>(w)] =
            reg({"add", "HKCU\\Software\\Race", "/v", name, "/d", name, "/f"}, "w" + name);
      });
    }
    for (auto& writer : writers) writer.join();
    int warnings = 0;
    for (const Outcome& outcome : outcomes) {
      EXPECT_EQ(outcome.code, 0) << outcome.err;
      warnings += static_cast<int>(lines_of(outcome.err).size());
    }
    EXPECT_EQ(warnings, 1) << "round " << round;
  }
  const Outcome key = reg({"query", "HKCU\\Software\\Race"});
  ASSERT_EQ(key.code, 0) << key.err;
  for (int round = 0; round < kRounds; ++round) {
    for (int w = 0; w < kWriters; ++w) {
      const std::string name = "R" + std::to_string(round) + "-" + std::to_string(w);
      EXPECT_NE(key.out.find("    " + name + "    REG_SZ    " + name + "\n"), std::string::npos)
          << name;
    }
  }
}

// A writer that found the lock damaged while another was setting it right: the other one
// (this test, holding the folder's lock as a repair does) puts the folder aside, makes the
// new lock file and takes it. The waiting writer must then leave that file where it is
// and wait for its lock, not move it aside and come in beside its holder.
TEST_F(RegTool, ALockFileMadeByAnotherRepairIsLeftAlone) {
  add("HKCU\\Software\\P", "x", "REG_SZ", "1");
  const fs::path folder = store().parent_path();
  const fs::path lock = folder / "hkcu.lock";
  fs::remove_all(lock);
  fs::create_directory(lock);
  const int repair = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(repair, 0);
  ASSERT_EQ(::flock(repair, LOCK_EX), 0);

  const pid_t writer = spawn_reg({"add", "HKCU\\Software\\P", "/v", "y", "/d", "2", "/f"},
                                 dir_ / "writer.out", dir_ / "writer.err");
  ASSERT_GT(writer, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it finds the folder
  fs::rename(lock, folder / "elsewhere");
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct stat made {};
  ASSERT_EQ(::fstat(held, &made), 0);
  ::close(repair);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer came in beside the holder";
  struct stat now {};
  EXPECT_EQ(::lstat(lock.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, made.st_ino);
  ::close(held);
  status = wait_for(writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(dir_ / "writer.err"), "");
  EXPECT_EQ(value_line("HKCU\\Software\\P", "y"), "    y    REG_SZ    2");
}

// However many damaged entries come, the newest three copies stay beside the store and
// the older ones go, whatever the entry each was.
TEST_F(RegTool, OnlyTheNewestCopiesAreKept) {
  add("HKCU\\Software\\P", "x", "REG_SZ", "1");
  const fs::path folder = store().parent_path();
  std::vector<std::pair<fs::path, std::string>> kept;  // in the order they were kept
  for (int i = 0; i < 12; ++i) {
    const std::string mark = "damage " + std::to_string(i);
    const Kind* kind = &kStoreKind;
    fs::path entry = store();
    if (i % 3 == 0) {
      std::ofstream(store(), std::ios::binary | std::ios::trunc) << mark;
    } else {
      kind = i % 3 == 1 ? &kLockKind : &kTempKind;
      entry = folder / (i % 3 == 1 ? "hkcu.lock" : "hkcu.json.tmp");
      fs::remove_all(entry);
      fs::create_directory(entry);
      std::ofstream(entry / "mark") << mark;
    }
    const Outcome outcome = reg({"add", "HKCU\\Software\\P", "/v", "x", "/d", "1", "/f"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const auto lines = lines_of(outcome.err);
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    const auto name = kept_as(lines[0], entry, *kind);
    ASSERT_TRUE(name) << lines[0];
    kept.emplace_back(*name, mark);
    EXPECT_EQ(count_folder(folder).copies, std::min<long>(i + 1, kMaxCopies)) << i;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    const auto& [name, mark] = kept[i];
    if (i + kMaxCopies < kept.size()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << name;
    } else {
      EXPECT_EQ(fs::is_directory(name) ? read_file(name / "mark") : read_file(name), mark) << name;
    }
  }
  // Something else whose name only looks like a copy's is not one.
  std::ofstream(folder / "hkcu.json.damaged-notes") << "mine";
  std::ofstream(store(), std::ios::binary | std::ios::trunc) << "damaged again";
  EXPECT_EQ(reg({"query", "HKCU"}).code, 0);
  EXPECT_EQ(read_file(folder / "hkcu.json.damaged-notes"), "mine");
}

// A lock that another program holds is waited for, but not for ever: past the wait the
// command fails and names the lock; a lock let go of within the wait is taken. Readers
// take no lock.
TEST_F(RegTool, TheWaitForTheLockIsBounded) {
  add("HKCU\\Software\\P", "x", "REG_SZ", "1");
  const fs::path lock = store().parent_path() / "hkcu.lock";
  const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string before = read_file(store());

  const Outcome refused = reg({"add", "HKCU\\Software\\P", "/v", "y", "/d", "2", "/f"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "ERROR: Cannot lock " + lock.native() +
                             ": it is still held by another program after 3 s of waiting.\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(read_file(store()), before);
  EXPECT_EQ(value_line("HKCU\\Software\\P", "x"), "    x    REG_SZ    1");

  std::thread release([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(held);
  });
  const Outcome taken = reg({"add", "HKCU\\Software\\P", "/v", "y", "/d", "2", "/f"});
  release.join();
  EXPECT_EQ(taken.code, 0) << taken.err;
  EXPECT_EQ(taken.err, "");
  EXPECT_EQ(value_line("HKCU\\Software\\P", "y"), "    y    REG_SZ    2");
}

// GCC 12.2 at -O3 reports -Wrestrict inside std::string's insert, inlined for "text" +
// a temporary string: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST_F(RegTool, WritersAtTheSameTimeLoseNoUpdate) {
  constexpr int kWriters = 2, kAdds = 50;
  std::vector<std::thread> writers;
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kAdds; ++i) {
        const std::string name = "W" + std::to_string(w) + "-" + std::to_string(i);
        const std::string tag = "w" + std::to_string(w);
        if (reg({"add", "HKCU\\Software\\Race", "/v", name, "/d", name, "/f"}, tag).code != 0) {
          ++failures[w];
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, std::vector<int>(kWriters, 0));

  const Outcome key = reg({"query", "HKCU\\Software\\Race"});
  ASSERT_EQ(key.code, 0) << key.err;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kAdds; ++i) {
      const std::string name = "W" + std::to_string(w) + "-" + std::to_string(i);
      EXPECT_NE(key.out.find("    " + name + "    REG_SZ    " + name + "\n"), std::string::npos)
          << name;
    }
  }
}
#pragma GCC diagnostic pop

// Whatever the moment a writer dies: the store parses and holds every completed write.
class KilledWriter : public RegTool {
 protected:
  void SetUp() override {
    RegTool::SetUp();
    // Earlier data that every state of the store must still hold.
    const std::string bulk(20000, 'x');
    for (int i = 0; i < 10; ++i) {
      // GCC 12.2 at -O3 reports -Wrestrict inside std::string's insert, inlined for "text" +
      // a temporary string: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      add("HKCU\\Software\\Bulk", "B" + std::to_string(i), "REG_SZ", bulk);
#pragma GCC diagnostic pop
    }
  }

  void expect_intact(const std::set<std::string>& completed, const std::string& when) const {
    const auto document = nlohmann::json::parse(read_file(store()), nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << when;
    EXPECT_EQ(reg({"query", "HKCU\\Software\\Bulk", "/v", "B9"}).code, 0) << when;
    if (completed.empty()) return;
    const Outcome key = reg({"query", "HKCU\\Software\\Kill"});
    ASSERT_EQ(key.code, 0) << key.err << when;
    for (const std::string& done : completed) {
      EXPECT_NE(key.out.find("    " + done + "    REG_SZ    " + done + "\n"), std::string::npos)
          << done << " " << when;
    }
  }

  // Runs one add of value `name` that dies at its `step`-th file operation; true when it
  // completed all the same.
  bool add_killed_at(const std::string& name, int step) const {
    const pid_t pid = spawn_reg({"add", "HKCU\\Software\\Kill", "/v", name, "/d", name, "/f"},
                                dir_ / "kill.out", dir_ / "kill.err",
                                {"LD_PRELOAD=" KILL_AT_LIB,
                                 "REG_TEST_KILL_AT=" + std::to_string(step),
                                 "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
    if (pid <= 0) ADD_FAILURE() << "reg.exe did not start";
    const int status = wait_for(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(KilledWriter, AtEveryStepOfAnUpdate) {
#if OSTREL_TEST_ASAN
  // The sanitizer's own file operations in reg.exe go through the preloaded library too,
  // so the count of the writer's operations means nothing there.
  GTEST_SKIP() << "needs a reg.exe built without AddressSanitizer";
#endif
  // The n-th file operation of the writer is its last, for n = 1, 2, ... until one writer
  // gets through; a write that is cut off writes half of its bytes first.
  std::set<std::string> completed;
  int steps = 0;
  for (int n = 1; n <= 200 && completed.empty(); ++n) {
    // GCC 12.2 at -O3 reports -Wrestrict inside std::string's insert, inlined for "text" +
    // a temporary string: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    const std::string name = "K" + std::to_string(n);
#pragma GCC diagnostic pop
    if (add_killed_at(name, n)) {
      completed.insert(name);
    } else {
      ++steps;
    }
    expect_intact(completed, "after a kill at step " + std::to_string(n));
  }
  EXPECT_EQ(completed.size(), 1u);
  EXPECT_GE(steps, 8);  // lock, read, temporary file, write, flush, rename, ...
  add("HKCU\\Software\\Kill", "After", "REG_SZ", "After");
  expect_intact({"After"}, "after a later write");
}

}  // namespace
