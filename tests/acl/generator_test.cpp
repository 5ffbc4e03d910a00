// The table generator: good data gives tables, bad data a message naming file and entry.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../command_output.hpp"
#include "../temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kApp = R"({"app": {"windows": [{"label": "main"}]},
  "servers": {"publicHost": "h.example", "lanAddress": "10.1.2.3", "operatorPort": 3001}})";
// No permissions list is written. The cases below show that allow-version and allow-name come from
// the command list, since defining allow-version again is an error.
const char* const kManifest =
    R"({"manifest": "core:app", "commands": ["version", "name"], "default": ["allow-version"]})";
// "${app.windows.0.label}" takes the label "main" from app.json; the two caller entries and three
// permissions all refer to the manifest above.
const char* const kGrants = R"({"grants": [{
  "windows": ["${app.windows.0.label}"],
  "callers": [{"local": true},
              {"local": true, "remote": ["https://${servers.publicHost}/**",
                                         "http://${servers.lanAddress}:${servers.operatorPort}/**"]}],
  "permissions": ["core:app:default", "core:app:allow-version", "core:app:allow-name"]}]})";

class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    write("app.json", kApp);
    write("m.json", kManifest);
    write("g.json", kGrants);
  }

  // Overwrites any earlier file of that name.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) {
    std::stringstream s;
    s << std::ifstream(dir_ / name).rdbuf();
    return s.str();
  }

  // Runs the generator; its exit status and what it wrote to standard error.
  std::pair<int, std::string> run(const std::string& manifests = "m.json") {
    // PERMISSIONS_GEN is the generator's path as a string literal, joined at compile time with the
    // literal after it. The cd makes the relative paths resolve inside the temporary folder, and
    // 2>&1 puts standard error into the text that command_output captures.
    const std::string command = "cd '" + dir_.path().string() + "' && '" PERMISSIONS_GEN
                                "' --root . --app app.json --grants g.json --header out/p.hpp --source out/p.cpp " +
                                manifests + " 2>&1";
    return command_output(command);
  }

  TempFolder dir_{"permissions-gen"};
};

TEST_F(Generator, GoodDataGivesTables) {
  const auto [status, output] = run();
  ASSERT_EQ(status, 0) << output;
  const std::string source = read("out/p.cpp");
  // A command key is "plugin:", then the manifest name without "core:", then "|" and the command
  // name.
  EXPECT_NE(source.find("{\"plugin:app|name\", g"), std::string::npos) << source;
  EXPECT_NE(source.find("{\"plugin:app|version\", g"), std::string::npos);
  EXPECT_NE(source.find("\"https://h.example/**\""), std::string::npos);
  EXPECT_NE(source.find("\"http://10.1.2.3:3001/**\""), std::string::npos);
  // The header declares kAllowed.
  EXPECT_NE(read("out/p.hpp").find("kAllowed"), std::string::npos);
}

TEST_F(Generator, BadDataNamesFileAndEntry) {
  const struct {
    const char* file;
    std::string text;
    const char* message;
  } cases[] = {
      {"m.json", "{", "m.json: is not valid JSON"},
      {"m.json", R"({"manifest": "core:app", "commands": ["version", "name"], "default": ["allow-version"], "default": ["allow-name"]})",
       "m.json: is not valid JSON: member \"default\" named twice"},
      {"m.json", std::string(300, '[') + std::string(300, ']'), "m.json: is not valid JSON: nested deeper than 256 levels"},
      // Comments are not JSON: the parser's own syntax error.
      {"m.json", R"({"manifest": "core:app", /* c */ "commands": ["version", "name"]})",
       "m.json: is not valid JSON: parse error at line 1, column 26: syntax error"},
      {"g.json", "{\"grants\": []} // c", "g.json: is not valid JSON: parse error at line 1, column 16"},
      {"app.json", R"({"app": {"windows": [{"label": "main"}]}, /* c */
                       "servers": {"publicHost": "h.example", "lanAddress": "10.1.2.3", "operatorPort": 3001}})",
       "app.json: is not valid JSON: parse error at line 1, column 43"},
      {"g.json", R"({"grants": [{"windows": ["main"], "windows": ["other"], "callers": [{"local": true}], "permissions": []}]})",
       "g.json: is not valid JSON: member \"windows\" named twice"},
      {"app.json", R"({"app": {"windows": [{"label": "main"}]},
                       "servers": {"publicHost": "h.example", "lanAddress": "10.1.2.3", "operatorPort": 3001, "publicHost": "x.example"}})",
       "app.json: is not valid JSON: member \"publicHost\" named twice"},
      {"m.json", R"({"manifest": "core:app", "comands": []})", "m.json: unknown member \"comands\""},
      {"m.json", R"({"manifest": "core:app", "commands": ["version", "name"], "default": ["allow-version", "allow-nope"]})",
       "m.json: default[1] `allow-nope`: `core:app` has no permission `allow-nope`"},
      {"m.json", R"({"manifest": "core:app", "commands": ["Version", "name"]})",
       "m.json: commands[0] `Version`: is not a command name"},
      {"m.json", R"({"manifest": "core:app", "commands": ["name", "name"]})", "m.json: commands[1] `name`: is listed twice"},
      {"m.json", R"({"manifest": "core:app", "commands": ["version", "name"], "permissions": [{"identifier": "allow-version"}]})",
       "m.json: permissions[0] `allow-version`: the permission `allow-version` is defined twice"},
      {"g.json", R"({"grants": [{"windows": ["main"], "callers": [{"local": true}], "permissions": ["core:tray:allow-new"]}]})",
       "g.json: grants[0].permissions[0] `core:tray:allow-new`: there is no manifest `core:tray`"},
      {"g.json", R"({"grants": [{"windows": ["main"], "callers": [{"local": true}], "permissions": ["allow-name"]}]})",
       "g.json: grants[0].permissions[0] `allow-name`: names no manifest"},
      {"g.json", R"({"grants": [{"windows": ["main"], "callers": [{"remote": ["http://h.example/{x"]}], "permissions": []}]})",
       "g.json: grants[0].callers[0].remote[0]: URL pattern `http://h.example/{x`"},
      {"g.json", R"({"grants": [{"windows": ["main"], "callers": [{"remote": ["http://${servers.nope}/**"]}], "permissions": []}]})",
       "g.json: grants[0].callers[0].remote[0]: `http://${servers.nope}/**`: app.json has no member servers.nope"},
      {"g.json", R"({"grants": [{"windows": ["[main"], "callers": [{"local": true}], "permissions": []}]})",
       "g.json: grants[0].windows[0]: label pattern `[main`"},
      {"g.json", R"({"grants": [{"callers": [{"local": true}], "permissions": []}]})",
       "g.json: grants[0]: applies to no window and no page view"},
      {"g.json", R"({"grants": [{"windows": ["main"], "callers": [{"local": "yes"}], "permissions": []}]})",
       "g.json: grants[0].callers[0].local: must be true or false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // SetUp writes the three good files again, so each case differs from the good data in one file
    // only.
    TearDown();  // a fresh folder for each case
    SetUp();
    write(c.file, c.text);
    const auto [status, output] = run();
    // The exit status must be exactly 1, not just nonzero.
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    // A refused run must leave no generated source behind.
    EXPECT_FALSE(fs::exists(dir_ / "out/p.cpp"));
  }
}

TEST_F(Generator, ManifestRulesAcrossFiles) {
  // A second manifest with the key "core:app" is refused, and the message names the first file.
  write("m2.json", R"({"manifest": "core:app", "commands": ["hide"]})");
  auto [status, output] = run("m.json m2.json");
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("m2.json: manifest: `core:app` is also the key of m.json"), std::string::npos) << output;

  // A granted permission whose scope the grants could not carry.
  write("m2.json", R"({"manifest": "opener", "permissions": [{"identifier": "allow-urls", "allowScope": [{"url": "*"}]}]})");
  // m2.json now defines the manifest "opener", whose permission carries allowScope; granting it is
  // refused because the tables carry no scope values.
  write("g.json", R"({"grants": [{"windows": ["main"], "callers": [{"local": true}], "permissions": ["opener:allow-urls"]}]})");
  // Reassigns the variables bound above, so the second run is checked in the same way.
  std::tie(status, output) = run("m.json m2.json");
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("g.json: grants[0].permissions[0] `opener:allow-urls`: `opener:allow-urls` carries scope values"),
            std::string::npos)
      << output;
}

}  // namespace
