// Lexical path operations and the base directories, without a running shell.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ostrel/plugins/path.hpp"
#include "ostrel/user_folders.hpp"
#include "path_ops.hpp"

namespace ostrel {
namespace {

// One row mapping an input path to its expected result.
struct Case {
  const char* input;
  const char* expected;  // nullptr: no value
};

// Normalization is purely lexical. Empty input gives ".", a trailing slash is kept ("a/../" gives
// "./"), and ".." above the root is dropped ("/../x" gives "/x"). A relative path keeps any ".."
// it cannot cancel: in "a/b/c/../../../..", three ".." pop c, b and a, and the fourth remains,
// giving "..".
TEST(PathOps, Normalize) {
  const Case cases[] = {
      {"", "."},          {".", "."},           {"./", "./"},          {"/", "/"},
      {"//a//b/", "/a/b/"}, {"a/./b", "a/b"},   {"a/b/../c", "a/c"},   {"a/..", "."},
      {"a/../", "./"},    {"../a/..", ".."},    {"../../x", "../../x"}, {"/../x", "/x"},
      {"/a/b/../../..", "/"}, {"a/b/c/../../../..", ".."},
  };
  // Streams the input so a failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(path_ops::normalize(c.input), c.expected) << c.input;
}

// join skips empty parts and normalizes the concatenation; an absolute later part is appended, not
// restarted. resolve starts from the given working directory, restarts at each absolute part,
// drops a trailing slash, and cannot go above "/".
TEST(PathOps, JoinAndResolve) {
  EXPECT_EQ(path_ops::join({}), ".");
  EXPECT_EQ(path_ops::join({"", ""}), ".");
  EXPECT_EQ(path_ops::join({"a", "", "b/", "../c"}), "a/c");
  EXPECT_EQ(path_ops::join({"/a", "/b"}), "/a/b");  // an absolute part does not restart
  EXPECT_EQ(path_ops::join({"a", "../../b"}), "../b");

  EXPECT_EQ(path_ops::resolve({}, "/work"), "/work");
  EXPECT_EQ(path_ops::resolve({"a", "b/"}, "/work"), "/work/a/b");
  EXPECT_EQ(path_ops::resolve({"a", "/etc", "x"}, "/work"), "/etc/x");
  EXPECT_EQ(path_ops::resolve({"../../../.."}, "/work"), "/");
  EXPECT_EQ(path_ops::resolve({"/"}, "/work"), "/");
}

// file_name ignores a trailing slash or ".", and has no answer for "/", "", "." or a path ending
// in "..". parent only drops the last component, so "a/.." gives "a". extension is the text after
// the last dot of the name: empty for "b.", none for a leading-dot name or for a dot only in a
// folder.
TEST(PathOps, NameParentExtension) {
  const Case names[] = {{"/a/b.txt", "b.txt"}, {"a/b/", "b"}, {"a/b/.", "b"}, {"b", "b"},
                        {"/", nullptr},        {"", nullptr}, {"a/..", nullptr}, {".", nullptr}};
  // A nullptr expectation means the function must return no value.
  for (const auto& c : names) {
    auto got = path_ops::file_name(c.input);
    if (c.expected) {
      ASSERT_TRUE(got) << c.input;
      EXPECT_EQ(*got, c.expected) << c.input;
    } else {
      EXPECT_FALSE(got) << c.input;
    }
  }
  const Case parents[] = {{"/a/b", "/a"}, {"/a", "/"}, {"a/b/", "a"}, {"a", "."}, {"./a", "."},
                          {"./a/b", "./a"}, {"a/..", "a"}, {"/", nullptr}, {"", nullptr}};
  for (const auto& c : parents) {
    auto got = path_ops::parent(c.input);
    if (c.expected) {
      ASSERT_TRUE(got) << c.input;
      EXPECT_EQ(*got, c.expected) << c.input;
    } else {
      EXPECT_FALSE(got) << c.input;
    }
  }
  const Case extensions[] = {{"a/b.tar.gz", "gz"}, {"b.", ""}, {".bashrc", nullptr},
                             {"noext", nullptr},   {"/", nullptr}, {"dir.d/file", nullptr}};
  for (const auto& c : extensions) {
    auto got = path_ops::extension(c.input);
    if (c.expected) {
      ASSERT_TRUE(got) << c.input;
      EXPECT_EQ(*got, c.expected) << c.input;
    } else {
      EXPECT_FALSE(got) << c.input;
    }
  }
}

// Only quoted values that are absolute or begin with "$HOME/" are accepted. Unquoted values,
// relative quoted values and "$HOME" glued to a name are rejected, an escaped quote is unescaped,
// and an absent key has no answer.
TEST(PathOps, UserDirsFile) {
  const char* text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Área de trabalho\"\n"
      "XDG_MUSIC_DIR=\"/srv/music\"\n"
      "XDG_VIDEOS_DIR=relative\n"
      "XDG_PICTURES_DIR=\"Pictures\"\n"
      "XDG_TEMPLATES_DIR=\"$HOMEtemplates\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Down\\\"loads\"\n";
  EXPECT_EQ(path_ops::user_dirs_lookup(text, "XDG_DESKTOP_DIR", "/home/u"), "/home/u/Área de trabalho");
  EXPECT_EQ(path_ops::user_dirs_lookup(text, "XDG_MUSIC_DIR", "/home/u"), "/srv/music");
  // The escaped quote inside "Down\"loads" is kept as a plain quote in the result.
  EXPECT_EQ(path_ops::user_dirs_lookup(text, "XDG_DOWNLOAD_DIR", "/home/u"), "/home/u/Down\"loads");
  EXPECT_FALSE(path_ops::user_dirs_lookup(text, "XDG_VIDEOS_DIR", "/home/u"));
  EXPECT_FALSE(path_ops::user_dirs_lookup(text, "XDG_PICTURES_DIR", "/home/u"));
  EXPECT_FALSE(path_ops::user_dirs_lookup(text, "XDG_TEMPLATES_DIR", "/home/u"));
  EXPECT_FALSE(path_ops::user_dirs_lookup(text, "XDG_PUBLICSHARE_DIR", "/home/u"));
}

// Runs resolution against an injected environment instead of the process one, so each test edits
// vars_ and sees the change on the next call.
class BaseDirectories : public ::testing::Test {
 protected:
  void SetUp() override {
    // CTest runs each case as a process of its own, side by side: a folder per case.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is named after the test and the process id.
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("plugins_base_dirs_" + std::string(test->name()) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "cfg");
    // A user-dirs file holding only a documents entry, so Document resolves and Desktop and Audio
    // take their other paths.
    std::ofstream(root_ / "cfg" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n";
    // XDG_CACHE_HOME is relative, so it is ignored. TMPDIR keeps its trailing slash in the Temp
    // answer.
    vars_ = {{"HOME", "/home/op"}, {"XDG_CONFIG_HOME", (root_ / "cfg").string()},
             {"XDG_CACHE_HOME", "relative/cache"}, {"TMPDIR", "/var/tmp/"}};
    // The map is looked up at each call, not copied, so later edits to vars_ take effect.
    env_.getenv = [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars_.find(std::string(name));
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
    env_.resource_dir = "/opt/app";
    env_.identifier = "com.example.app";
  }
  // Flattens success and failure into one string so each expectation is a single comparison.
  std::string dir(BaseDirectory d) {
    auto r = resolve_base_directory(env_, d);
    return r ? *r : "error: " + r.error().message;
  }

  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  std::map<std::string, std::string> vars_;
  PathEnvironment env_;
};

// Data and LocalData give the same folder, and AppData and AppLocalData likewise. Desktop has no
// entry in the file and falls back under HOME, while Audio fails instead.
TEST_F(BaseDirectories, FromTheEnvironment) {
  const std::string cfg = (root_ / "cfg").string();
  EXPECT_EQ(dir(BaseDirectory::Home), "/home/op");
  EXPECT_EQ(dir(BaseDirectory::Config), cfg);
  EXPECT_EQ(dir(BaseDirectory::AppConfig), cfg + "/com.example.app");
  // A relative XDG value is ignored.
  EXPECT_EQ(dir(BaseDirectory::Cache), "/home/op/.cache");
  EXPECT_EQ(dir(BaseDirectory::AppCache), "/home/op/.cache/com.example.app");
  EXPECT_EQ(dir(BaseDirectory::Data), "/home/op/.local/share");
  EXPECT_EQ(dir(BaseDirectory::LocalData), "/home/op/.local/share");
  EXPECT_EQ(dir(BaseDirectory::AppData), "/home/op/.local/share/com.example.app");
  EXPECT_EQ(dir(BaseDirectory::AppLocalData), "/home/op/.local/share/com.example.app");
  EXPECT_EQ(dir(BaseDirectory::AppLog), "/home/op/.local/state/com.example.app/logs");
  EXPECT_EQ(dir(BaseDirectory::Document), "/home/op/Documentos");
  EXPECT_EQ(dir(BaseDirectory::Desktop), "/home/op/Desktop");
  EXPECT_EQ(dir(BaseDirectory::Audio), "error: no audio directory is set for this user");
  EXPECT_EQ(dir(BaseDirectory::Resource), "/opt/app");
  EXPECT_EQ(dir(BaseDirectory::Temp), "/var/tmp/");
  EXPECT_EQ(dir(BaseDirectory::Runtime), "error: no runtime directory: XDG_RUNTIME_DIR is not set");
  // Setting the variable afterwards changes the next answer, because getenv reads vars_ each time.
  vars_["XDG_RUNTIME_DIR"] = "/run/user/1000";
  EXPECT_EQ(dir(BaseDirectory::Runtime), "/run/user/1000");
}

// Out-of-range numbers, negative ones included, fail with the number echoed in the message.
TEST_F(BaseDirectories, NumbersAndFailures) {
  for (std::int64_t n : {0, 19, 20, 24, -1, 1000000}) {
    auto r = resolve_base_directory(env_, n);
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().message, "unknown base directory " + std::to_string(n));
  }
  EXPECT_EQ(*resolve_base_directory(env_, std::int64_t{21}), "/home/op");
  // HOME stops resolving. Only the failure is checked here; the second value is absolute, and its
  // failure is the UTF-8 message.
  vars_["HOME"] = "\xFF/home";
  EXPECT_FALSE(resolve_base_directory(env_, BaseDirectory::Home));
  vars_["HOME"] = "/home/\xFF";
  auto bad = resolve_base_directory(env_, BaseDirectory::Home);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "the directory's path is not valid UTF-8");
  // With an empty identifier, every app folder fails even though HOME is valid again.
  env_.identifier.clear();
  vars_["HOME"] = "/home/op";
  EXPECT_EQ(dir(BaseDirectory::AppData), "error: the application has no identifier");
}

// The folders the web view keeps its site data and cache in, the same ones the path plugin
// answers for AppData and AppCache.
TEST_F(BaseDirectories, AppFoldersAreTheIdentifierInTheUserFolders) {
  // The doubled and trailing slashes are normalized away in the AppData answer.
  vars_["XDG_DATA_HOME"] = "/srv//data/";
  struct Case {
    std::string identifier;
    UserFolder folder;
    std::string expected;
  };
  // An identifier must name exactly one path component: not empty, ".", "..", nor anything
  // containing "/" or NUL. The (ptr, 5) constructor keeps the embedded NUL that a plain literal
  // would cut off.
  const Case cases[] = {
      {"com.example.app", UserFolder::Data, "/srv/data/com.example.app"},
      {"com.example.app", UserFolder::Cache, "/home/op/.cache/com.example.app"},  // relative: ignored
      {"", UserFolder::Data, "error: the application has no identifier"},
      {".", UserFolder::Data, "error: the application identifier \".\" does not name one folder"},
      {"..", UserFolder::Cache, "error: the application identifier \"..\" does not name one folder"},
      {"com/example", UserFolder::Data,
       "error: the application identifier \"com/example\" does not name one folder"},
      {std::string("com\0x", 5), UserFolder::Data,
       "error: the application identifier \"" + std::string("com\0x", 5) + "\" does not name one folder"},
  };
  for (const auto& c : cases) {
    // app_folder takes the getenv function directly, without a full PathEnvironment.
    auto folder = app_folder(env_.getenv, c.identifier, c.folder);
    EXPECT_EQ(folder ? *folder : "error: " + folder.error().message, c.expected) << c.identifier;
    // names_one_folder agrees with app_folder's success for every identifier.
    EXPECT_EQ(names_one_folder(c.identifier), folder.ok()) << c.identifier;
  }
  // resolve_base_directory gives the same folders as app_folder for the same environment.
  EXPECT_EQ(dir(BaseDirectory::AppData), "/srv/data/com.example.app");
  EXPECT_EQ(dir(BaseDirectory::AppCache), "/home/op/.cache/com.example.app");
}

}  // namespace
}  // namespace ostrel
