// The library holds each page script byte for byte as it is in the source tree.
#include "ostrel/page_scripts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Reads the script's source file in binary mode so no line endings are translated. A missing file
// reads as empty, which the test then refuses.
std::string read_source(const std::string& name) {
  std::ifstream in(std::filesystem::path(PAGE_SCRIPTS_DIR) / (name + ".js"), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Embedded {
  const char* name;
  std::string_view (*script)();
};

// Pairs each source file name with the accessor that returns its embedded text.
const Embedded kScripts[] = {
    {"bridge", ostrel::bridge_script},
    {"core_api", ostrel::core_api_script},
    {"notification_api", ostrel::notification_api_script},
    {"opener_api", ostrel::opener_api_script},
    {"notification_init", ostrel::notification_init_script},
    {"opener_init", ostrel::opener_init_script},
};

TEST(PageScripts, EachScriptIsEmbeddedByteForByte) {
  for (const auto& s : kScripts) {
    const std::string source = read_source(s.name);
    ASSERT_FALSE(source.empty()) << s.name;
    EXPECT_EQ(s.script(), source) << s.name;
  }
}

TEST(PageScripts, NotificationScriptHoldsThePlatformMarkerOnce) {
  const std::string_view script = ostrel::notification_init_script();
  constexpr std::string_view marker = "__TEMPLATE_windows__";
  const auto first = script.find(marker);
  ASSERT_NE(first, std::string_view::npos);
  // Searching again just past the first match shows there is no second marker.
  EXPECT_EQ(script.find(marker, first + marker.size()), std::string_view::npos);
}

TEST(PageScripts, TextsHaveNoEmbeddedTerminator) {
  for (const auto& s : kScripts) {
    // A NUL byte would cut the text short wherever it is handled as a C string.
    EXPECT_EQ(s.script().find('\0'), std::string_view::npos) << s.name;
  }
}

}  // namespace
