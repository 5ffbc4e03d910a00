// The configuration generator: a good app.json gives the settings source; a member that is
// unknown, misspelt or named twice, or nesting beyond the reader's limit, stops it with a
// line naming the file and the member.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "../command_output.hpp"
#include "../temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Baseline that the generator accepts. Each bad case edits one spot of it, so each failure comes
// from that single change.
const std::string kGoodConfig = R"({
  "productName": "P", "version": "0.1.0", "identifier": "com.example.p",
  "package": {"name": "p", "authors": "a", "description": "d"},
  "app": {
    "withGlobalPageApi": true,
    "windows": [{"label": "main", "title": "T"}],
    "security": {"csp": null, "freezePrototype": false}
  },
  "build": {"frontendDist": "../src"},
  "bundle": {"icon": ["icons/icon.ico"]},
  "plugins": {},
  "servers": {"publicHost": "h.example", "lanAddress": "10.1.2.3", "operatorPort": 3001}
})";

class ConfigGenerator : public ::testing::Test {
 protected:
  // Writes app.json, runs the generator; its exit status and what it wrote to standard error.
  std::pair<int, std::string> run(const std::string& config) {
    // The old output is removed first, so the check that out.cpp is absent after a failed run
    // means something.
    fs::remove(dir_ / "out.cpp");
    std::ofstream(dir_ / "app.json") << config;
    // EMBED_APP_CONFIG is a string-literal macro spliced into the command. Changing into the
    // folder makes app.json resolve there, and 2>&1 routes the error line into the captured
    // output.
    const std::string command = "cd '" + dir_.path().string() + "' && '" EMBED_APP_CONFIG
                                "' --config app.json --output out.cpp --include h.hpp "
                                "--namespace ns 2>&1";
    return command_output(command);
  }

  std::string output() {
    std::stringstream s;
    s << std::ifstream(dir_ / "out.cpp").rdbuf();
    return s.str();
  }

  TempFolder dir_{"embed-app-config"};
};

// The good configuration with the first `from` replaced by `to`.
std::string with(const std::string& from, const std::string& to) {
  // Only the first match is edited. A missing needle is reported and the text comes back
  // unchanged, so that case's expected error also fails.
  std::string text = kGoodConfig;
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(ConfigGenerator, GoodConfigurationGivesTheSettings) {
  const auto [status, out] = run(kGoodConfig);
  ASSERT_EQ(status, 0) << out;
  const std::string source = output();
  // The checks look for exact generated lines in namespace ns: the value of withGlobalPageApi and
  // the first window's title.
  EXPECT_NE(source.find("bool ns::global_page_api() { return true; }"), std::string::npos) << source;
  EXPECT_NE(source.find("w.title = std::string(\"T\");"), std::string::npos) << source;
}

TEST_F(ConfigGenerator, BadConfigurationNamesFileAndMember) {
  // 300 open brackets go past the 256-level nesting limit.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // Member paths are dotted from the root, and array elements use their index, as in
  // app.windows.0. A duplicate is named without its path. The misspellings differ only in case, by
  // one letter or by a whole name, so matching of member names must be exact.
  const std::pair<std::string, std::string> cases[] = {
      {with("\"withGlobalPageApi\"", "\"withGlobalPageAPI\""),
       "unknown member app.withGlobalPageAPI"},
      {with("\"freezePrototype\"", "\"freezeprototype\""),
       "unknown member app.security.freezeprototype"},
      {with("\"csp\"", "\"cps\""), "unknown member app.security.cps"},
      {with("\"icon\"", "\"icons\""), "unknown member bundle.icons"},
      {with("\"plugins\"", "\"plugin\""), "unknown member plugin"},
      {with("\"frontendDist\"", "\"distDir\""), "unknown member build.distDir"},
      {with("\"authors\"", "\"author\""), "unknown member package.author"},
      {with("\"lanAddress\"", "\"lanAdress\""), "unknown member servers.lanAdress"},
      {with("\"build\": {\"frontendDist\": \"../src\"}", "\"build\": [\"../src\"]"),
       "member build: expected an object"},
      {with("\"title\": \"T\"", "\"titel\": \"T\""),
       "member app.windows.0: unknown window field `titel`"},
      {with("\"security\": {", "\"security\": {\"csp\": \"default-src 'self'\", "),
       "member \"csp\" named twice"},
      {with("\"title\": \"T\"", "\"title\": \"T\", \"title\": \"U\""),
       "member \"title\" named twice"},
      {with("\"withGlobalPageApi\": true", "\"withGlobalPageApi\": true, \"withGlobalPageApi\": false"),
       "member \"withGlobalPageApi\" named twice"},
      {with("\"plugins\": {}", "\"plugins\": {\"notification\": " + deep + "}"),
       "nested deeper than 256 levels"},
      // Comments are not JSON: the parser's own syntax error.
      {with("\"plugins\": {}", "\"plugins\": {} /* c */"),
       "parse error at line 11, column 17: syntax error"},
      {with("\"plugins\": {}", "\"plugins\": {} // c\n"), "parse error at line 11, column 17"},
  };
  for (const auto& [config, message] : cases) {
    SCOPED_TRACE(message);
    const auto [status, out] = run(config);
    // Every bad configuration gives exit status 1, a message prefixed with the program and file
    // names, and no out.cpp.
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("embed-app-config: app.json: " + message), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp"));
  }
}

}  // namespace
