// The path plugin, through page calls on the headless runtime.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ostrel/plugins/path.hpp"
#include "plugins_fixture.hpp"

namespace pluginstest {
namespace {

// The process environment the plugin reads, set for one test.
class PathCommands : public ::testing::Test {
 protected:
  // Unsets all seven variables the plugin reads and then sets only HOME and XDG_CONFIG_HOME. With
  // the others unset, the data, cache and state folders fall back under /home/op, the temp folder
  // is /tmp, and the runtime directory has no answer.
  void SetUp() override {
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                          "XDG_RUNTIME_DIR", "TMPDIR"}) {
      // Records the earlier value, or nullopt when the variable was unset, so TearDown can restore
      // the environment exactly.
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
      else saved_.emplace_back(v, std::nullopt);
      ::unsetenv(v);
    }
    ::setenv("HOME", "/home/op", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  }
  // Restores every saved variable, including any a test changed after SetUp (such as
  // XDG_CONFIG_HOME in the user-dirs test). A variable that was unset before is unset again rather
  // than set to empty.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // Name and earlier value of each variable SetUp cleared; nullopt marks one that was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The app folders end in org.example.demo because that is the identifier test_context gives the
// shell.
TEST_F(PathCommands, AnswersEveryCommand) {
  // Both values are read before the shell runs, because the resource-directory rows and the
  // relative resolve row answer from them.
  const std::string exe_dir = ostrel::executable_directory().value().string();
  const std::string cwd = std::filesystem::current_path().string();
  run_shell([&](Page& page) {
    // Worked rows: for join, "b" is cancelled by "../c" and the trailing slash of "d/" survives,
    // giving "a/c/d/". For resolve, "/a", "b", "..", "c" gives "/a/c". A path under a base
    // directory is normalized but not confined to it: "../../x" under the data folder climbs to
    // "/home/op/.local/x". An "ext" of null acts as if it were absent, and a name equal to the
    // extension is kept whole.
    const std::vector<AnswerCase> cases = {
        {"basename", {{"path", "/srv/www/index.html"}}, "index.html"},
        {"basename", {{"path", "/srv/www/index.html"}, {"ext", ".html"}}, "index"},
        {"basename", {{"path", "/srv/www/index.html"}, {"ext", nullptr}}, "index.html"},
        {"basename", {{"path", "a/.html"}, {"ext", ".html"}}, ".html"},
        {"basename", {{"path", "dir/"}}, "dir"},
        {"dirname", {{"path", "/srv/www/index.html"}}, "/srv/www"},
        {"dirname", {{"path", "index.html"}}, "."},
        {"extname", {{"path", "/srv/archive.tar.gz"}}, "gz"},
        {"is_absolute", {{"path", "/x"}}, true},
        {"is_absolute", {{"path", "x/y"}}, false},
        {"is_absolute", {{"path", ""}}, false},
        {"join", {{"paths", {"a", "b", "../c", "d/"}}}, "a/c/d/"},
        {"join", {{"paths", json::array()}}, "."},
        {"normalize", {{"path", "/a//b/./c/.."}}, "/a/b"},
        {"normalize", {{"path", ""}}, "."},
        {"resolve", {{"paths", {"/a", "b", "..", "c"}}}, "/a/c"},
        {"resolve", {{"paths", {"x"}}}, cwd + "/x"},
        {"resolve_directory", {{"directory", 21}}, "/home/op"},
        {"resolve_directory", {{"directory", 21}, {"path", nullptr}}, "/home/op"},
        {"resolve_directory", {{"directory", 13}, {"path", "settings.json"}}, "/cfg/org.example.demo/settings.json"},
        {"resolve_directory", {{"directory", 14}, {"path", "a/../b"}}, "/home/op/.local/share/org.example.demo/b"},
        {"resolve_directory", {{"directory", 14}, {"path", "../../x"}}, "/home/op/.local/x"},
        {"resolve_directory", {{"directory", 11}, {"path", "icons/a.png"}}, exe_dir + "/icons/a.png"},
        {"resolve_directory", {{"directory", 11}}, exe_dir},
        {"resolve_directory", {{"directory", 12}}, "/tmp"},
        {"resolve_directory", {{"directory", 17}}, "/home/op/.local/state/org.example.demo/logs"},
        {"resolve_directory", {{"directory", 18}, {"path", "nota.txt"}}, "/home/op/Desktop/nota.txt"},
    };
    // Each row is called from window "main" and must succeed with exactly the expected JSON value.
    page.expect_answers("path", cases);
  });
}

// Argument errors name the key, the command and the expected type. Unknown directory numbers echo
// the number given. The runtime error follows from SetUp unsetting XDG_RUNTIME_DIR, and the audio
// error follows from no user-dirs entry for it.
TEST_F(PathCommands, BadArgumentsAreClearErrors) {
  run_shell([](Page& page) {
    const std::vector<ErrorCase> cases = {
        {"basename", {{"path", "/"}}, "Couldn't get the basename of the path"},
        {"basename", {{"path", "a/.."}}, "Couldn't get the basename of the path"},
        {"dirname", {{"path", "/"}}, "Couldn't get the parent directory of the path"},
        {"extname", {{"path", "README"}}, "Couldn't get the extension of the file"},
        {"extname", {{"path", ".profile"}}, "Couldn't get the extension of the file"},
        {"basename", json::object(), "invalid args `path` for command `basename`: command basename missing required key path"},
        {"basename", {{"path", "a"}, {"ext", 1}}, "invalid args `ext` for command `basename`: invalid type: integer `1`, expected a string"},
        {"normalize", {{"path", nullptr}}, "invalid args `path` for command `normalize`: invalid type: null, expected a string"},
        {"join", {{"paths", "a/b"}}, "invalid args `paths` for command `join`: invalid type: string \"a/b\", expected a sequence of strings"},
        {"join", {{"paths", {"a", 2}}}, "invalid args `paths` for command `join`: invalid type: integer `2`, expected a string"},
        {"resolve", json::object(), "invalid args `paths` for command `resolve`: command resolve missing required key paths"},
        {"resolve_directory", {{"directory", 0}}, "unknown base directory 0"},
        {"resolve_directory", {{"directory", 19}}, "unknown base directory 19"},
        {"resolve_directory", {{"directory", 99}, {"path", "x"}}, "unknown base directory 99"},
        {"resolve_directory", {{"directory", 22}}, "no runtime directory: XDG_RUNTIME_DIR is not set"},
        {"resolve_directory", {{"directory", 1}}, "no audio directory is set for this user"},
        {"resolve_directory", {{"directory", "Home"}},
         "invalid args `directory` for command `resolve_directory`: invalid type: string \"Home\", expected i64"},
        {"resolve_directory", {{"directory", 21}, {"path", 5}},
         "invalid args `path` for command `resolve_directory`: invalid type: integer `5`, expected a string"},
    };
    page.expect_errors("path", cases);
  });
}

// The user-dirs file is the user's: whatever stands at its path, the call answers at once,
// from the file only when it is a regular file within its limit.
TEST_F(PathCommands, TheUserDirsFileIsReadOnlyWhenItIsARegularFileWithinItsLimit) {
  namespace fs = std::filesystem;
  // The folder name carries the process id so parallel runs do not share it. Removing it first
  // clears anything a failed earlier run left behind.
  const fs::path cfg = fs::path(::testing::TempDir()) / ("path_commands_cfg_" + std::to_string(::getpid()));
  fs::remove_all(cfg);
  fs::create_directories(cfg);
  ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  // Each case replaces whatever stands at this path before the calls.
  const fs::path file = cfg / "user-dirs.dirs";
  // The file's only entry; it sets the documents folder and leaves the desktop unset.
  const std::string line = "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n";
  // Writes exactly `size` bytes: 1 for '#', size minus 39 dashes, 1 newline, and the 37-byte
  // entry. For 65536 that is 65497 dashes. Because the entry is last, the documents folder is
  // found only if the whole file is read.
  auto padded = [&](std::size_t size) {  // a comment first, the line last
    std::ofstream(file, std::ios::binary) << "#" + std::string(size - line.size() - 2, '-') + "\n" + line;
    // ASSERT here returns only from the lambda, but it still fails the test when the file size is
    // off.
    ASSERT_EQ(fs::file_size(file), size);
  };
  // Prefix of each rejection, which names the file; the reason follows it.
  const std::string refused = "cannot read " + file.string() + ": ";
  // The answer expected: a folder, or the rejection's text.
  struct Answer {
    bool ok;
    std::string text;
  };
  const Answer documents{true, "/home/op/Documentos"};
  const Answer desktop{true, "/home/op/Desktop"};
  // One thing standing at the user-dirs path, with the answers expected for the document and
  // desktop folders.
  struct Case {
    const char* name;
    std::function<void()> make;
    Answer document;  // directory 6
    Answer desktop;   // directory 18, which falls back to ~/Desktop without the file
  } cases[] = {
      {"no file", [] {}, {false, "no document directory is set for this user"}, desktop},
      {"a regular file at the limit", [&] { padded(65536); }, documents, desktop},
      {"a link to a regular file",
       [&] {
         // The link's target is a regular file, so following the link is accepted.
         std::ofstream(cfg / "real") << line;
         fs::create_symlink(cfg / "real", file);
       },
       documents, desktop},
      {"one byte past the limit", [&] { padded(65537); },
       {false, refused + "more than 65536 bytes"}, {false, refused + "more than 65536 bytes"}},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       {false, refused + "not a regular file"}, {false, refused + "not a regular file"}},
      {"a folder", [&] { fs::create_directory(file); },
       {false, refused + "not a regular file"}, {false, refused + "not a regular file"}},
      {"a link to a device that never ends", [&] { fs::create_symlink("/dev/zero", file); },
       {false, refused + "not a regular file"}, {false, refused + "not a regular file"}},
  };
  // All cases run in one shell, so each also shows that an earlier refusal leaves later calls
  // working.
  run_shell([&](Page& page) {
    for (const auto& c : cases) {
      // Tags failures with the case name, since every case makes the same three calls.
      SCOPED_TRACE(c.name);
      // remove_all removes a symlink itself, not its target, so /dev/zero is never touched.
      fs::remove_all(file);
      fs::remove_all(cfg / "real");
      // When the file exists but is refused, the desktop call fails too instead of falling back to
      // ~/Desktop.
      c.make();
      auto document = page.call("plugin:path|resolve_directory", {{"directory", 6}});
      EXPECT_EQ(document.ok, c.document.ok);
      // The value is compared as a JSON string, whether it holds the folder or the rejection text.
      EXPECT_EQ(document.value, json(c.document.text));
      auto desk = page.call("plugin:path|resolve_directory", {{"directory", 18}});
      EXPECT_EQ(desk.ok, c.desktop.ok);
      EXPECT_EQ(desk.value, json(c.desktop.text));
      // Answered, and the next call too.
      EXPECT_EQ(page.ok("plugin:path|resolve_directory", {{"directory", 21}}), "/home/op");
    }
  });
  // Runs after the shell has quit, so nothing is still reading the folder.
  fs::remove_all(cfg);
}

}  // namespace
}  // namespace pluginstest
