/*
 * Checks ostrel::version_parse against two tables. Accepted strings must give the expected SemVer
 * parts in order: major, minor, patch, pre-release and build metadata. Rejected strings must give
 * an error whose message contains a given fragment and starts with the prefix `invalid semantic
 * version "<text>": `.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/context.hpp"

namespace {

TEST(ContextVersion, ValidVersions) {
  // Leading zeros are refused in the three numbers and in numeric pre-release identifiers. They
  // are allowed in mixed identifiers such as "0A" and anywhere in build metadata such as "001".
  // The largest accepted major number is the uint64 maximum.
  const std::vector<std::pair<std::string, ostrel::SemVer>> cases = {
      {"0.1.7", {0, 1, 7, "", ""}},
      {"1.0.0", {1, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x.7.z.92", {1, 0, 0, "x.7.z.92", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, "", "21AF26D3----117B344092BD"}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto& [text, expected] : cases) {
    auto v = ostrel::version_parse(text);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error().message;
    EXPECT_EQ(*v, expected) << text;
  }
}

TEST(ContextVersion, InvalidVersionsAreErrors) {
  // Each fragment pins the first rule a string breaks. "1.2" fails at the missing second dot, and
  // one more than the uint64 maximum fails as too large, not as a bad character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "expected the major version number"},
      {"1", "expected '.' after the major version number"},
      {"1.2", "expected '.' after the minor version number"},
      {"1.2.", "expected the patch version number"},
      {"01.1.1", "major version number with a leading zero"},
      {"1.01.1", "minor version number with a leading zero"},
      {"1.1.01", "patch version number with a leading zero"},
      {"1.2.3.4", "unexpected character '.' after the patch version number"},
      {"v1.2.3", "expected the major version number"},
      {" 1.2.3", "expected the major version number"},
      {"1.2.3 ", "unexpected character ' ' after the patch version number"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-alpha..1", "empty pre-release identifier"},
      {"1.2.3-01", "numeric pre-release identifier with a leading zero"},
      {"1.2.3-alpha_beta", "unexpected character '_' in pre-release"},
      {"1.2.3+", "empty build metadata identifier"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {"1.2.3+meta.", "empty build metadata identifier"},
      {"-1.2.3", "expected the major version number"},
      {"18446744073709551616.0.0", "major version number is too large"},
      {"1.2.3-\xc3\xa9", "unexpected character"},
  };
  // Failures stop at the first string that the parser wrongly accepts, because error() is only
  // meaningful on a failed result.
  for (const auto& [text, fragment] : cases) {
    auto v = ostrel::version_parse(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_NE(v.error().message.find(fragment), std::string::npos)
        << text << ": " << v.error().message;
    // rfind(prefix, 0) == 0 is a starts-with check: the message must begin with the prefix that
    // quotes the whole input.
    EXPECT_EQ(v.error().message.rfind("invalid semantic version \"" + text + "\": ", 0), 0u)
        << v.error().message;
  }
}

}  // namespace
