// Label globs and URL patterns on their own.

#include <gtest/gtest.h>

#include <string>

#include "ostrel/acl.hpp"

namespace ostrel {
namespace {

TEST(LabelPattern, Globs) {
  const struct {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},        {"main", "Main", false},      {"main", "main ", false},
      {"main", "mai", false},        {"main", "", false},          {"*", "", true},
      {"*", "any-label", true},      {"win-*", "win-", true},      {"win-*", "win-42", true},
      {"win-*", "win", false},       {"w?n", "win", true},         {"w?n", "w\xC3\xB6n", true},
      {"w?n", "wn", false},          {"a*b*c", "aXbYc", true},     {"a*b*c", "aXbY", false},
      {"a*b", "abab", true},         {"[a-c]x", "bx", true},       {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},       {"[!a-c]x", "ax", false},     {"[]]", "]", true},
      {"[!]]", "a", true},           {"[!]]", "]", false},         {"[*]", "*", true},
      {"[*]", "a", false},           {"**", "x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    auto pattern = label_pattern_compile(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(pattern->matches(c.label), c.matches);
    EXPECT_EQ(pattern->text(), c.pattern);
  }
  for (const char* bad : {"[abc", "[", "x[!", "[z-a]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(label_pattern_compile(bad));
  }
}

struct MatchCase {
  const char* pattern;
  const char* address;
  bool matches;
};

// Verdicts of the URL Pattern standard for constructor strings, with this program's reading
// of a missing query, fragment or path as "anything".
const MatchCase kMatchCases[] = {
    {"http://localhost:3001/**", "http://localhost:3001/", true},
    {"http://localhost:3001/**", "http://localhost:3001/a/b/c?d=e#f", true},
    {"http://localhost:3001/**", "http://user:pw@localhost:3001/x", true},
    {"http://localhost:3001/**", "http://localhost:3000/", false},
    {"http://localhost:3001/**", "https://localhost:3001/", false},
    {"http://localhost:3001/**", "http://localhost/", false},
    {"http://localhost:3001/**", "http://localhost.:3001/", false},
    {"HTTP://LocalHost:03001/**", "http://localhost:3001/x", true},
    // no port: only the default port
    {"https://h.example/**", "https://h.example:443/x", true},
    {"https://h.example/**", "https://h.example:8443/x", false},
    {"https://h.example:443/**", "https://h.example/x", true},
    {"http://h.example/**", "http://h.example:443/", false},
    // a bare "/" or no path at all means any path; an empty query or fragment any query
    {"https://h.example/", "https://h.example/deep/path", true},
    {"https://h.example", "https://h.example/deep/path?q#f", true},
    {"https://h.example/?#", "https://h.example/x?q#f", true},
    // fixed paths, segment wildcards and groups
    {"https://h.example/app/*", "https://h.example/app/x/y", true},
    {"https://h.example/app/*", "https://h.example/app/", true},
    {"https://h.example/app/*", "https://h.example/app", false},
    {"https://h.example/app/*", "https://h.example/other", false},
    {"https://h.example/app/:id", "https://h.example/app/42", true},
    {"https://h.example/app/:id", "https://h.example/app/42/43", false},
    {"https://h.example/app/:id?", "https://h.example/app", true},
    {"https://h.example/app/:id+", "https://h.example/app/1/2", true},
    {"https://h.example/app/:id+", "https://h.example/app", false},
    {"https://h.example/app/:id*", "https://h.example/app", true},
    {"https://h.example/app{/old}?/x", "https://h.example/app/x", true},
    {"https://h.example/app{/old}?/x", "https://h.example/app/old/x", true},
    {"https://h.example/app{/old}?/x", "https://h.example/app/new/x", false},
    {"https://h.example/a/./b/../c", "https://h.example/a/c", true},
    {"https://h.example/caf\xC3\xA9", "https://h.example/caf%C3%A9", true},
    {"https://h.example/app?lang=pt", "https://h.example/app?lang=pt", true},
    {"https://h.example/app?lang=pt", "https://h.example/app?lang=en", false},
    {"https://h.example/*?lang=pt", "https://h.example/x?lang=pt", false},  // "*?": a modifier
    {"https://h.example/*#top", "https://h.example/x#bottom", false},
    // hosts
    {"https://*.h.example/**", "https://a.b.h.example/", true},
    {"https://*.h.example/**", "https://h.example/", false},
    {"https://*.h.example/**", "https://evilh.example/", false},
    {"https://:sub.h.example/**", "https://a.h.example/", true},
    {"https://:sub.h.example/**", "https://a.b.h.example/", false},
    {"https://{:sub.}?h.example/**", "https://h.example/", true},
    {"https://{:sub.}?h.example/**", "https://a.h.example/", true},
    {"http://0x7f.1:3001/**", "http://127.0.0.1:3001/", true},
    {"http://[\\:\\:1]:3001/**", "http://[::1]:3001/", true},
    {"http://[\\:\\:1]:3001/**", "http://127.0.0.1:3001/", false},
    // fixed pieces beside a wildcard are compared as text, never read as an address
    {"http://192.168.10.*:3001/**", "http://192.168.10.20:3001/", true},
    {"http://192.168.10.*:3001/**", "http://192.168.0.10.evil.example:3001/", false},
    {"https://*.H.Example/**", "https://a.h.example/", true},
    // a bare IPv6 host
    {"http://[::1]:3001/**", "http://[::1]:3001/x", true},
    {"http://[::1]:3001/**", "http://[::2]:3001/", false},
    {"http://[0:0::1]:3001/**", "http://[::1]:3001/", true},
    // user info, when the pattern names it
    {"https://alice@h.example/**", "https://alice@h.example/", true},
    {"https://alice@h.example/**", "https://bob@h.example/", false},
    {"https://alice@h.example/**", "https://h.example/", false},
    // schemes
    {"*://h.example/**", "wss://h.example/", true},
    {"http{s}?://h.example/**", "http://h.example/", true},
    {"http{s}?://h.example/**", "https://h.example/", true},
    {"http{s}?://h.example/**", "ftp://h.example/", false},
    {"mailto:*", "mailto:a@b.example", true},
    {"mailto:*", "tel:123", false},
};

TEST(OriginPattern, MatchesByTheStandard) {
  for (const auto& c : kMatchCases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.address);
    auto pattern = origin_pattern_compile(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error().message;
    auto url = url_parse(c.address);
    ASSERT_TRUE(url);
    EXPECT_EQ(origin_pattern_matches(**pattern, *url), c.matches);
  }
}

TEST(OriginPattern, BadPatternsAreErrors) {
  const char* bad[] = {
      "/relative/**",                          // no scheme
      "ht@tp://h.example/",                    // not a scheme
      "http://h.example/{abc",                 // unclosed group
      "http://h.example/abc}",                 // group closed that was never opened
      "http://h.example/(abc",                 // unclosed regular expression
      "http://h.example/(\\d+)",               // regular expressions beyond the wildcards
      "http://h.example/()",                   // empty regular expression
      "http://h.example/:id/:id",              // a group name twice
      "http://h.example/a\\",                  // lone backslash
      "http://local host/**",                  // a space in a host
      "http://*.local host/**",                // a space beside a host wildcard
      "http://h.example:30x1/**",              // not a port
      "http://h.example:65536/**",             // too large a port
      "http://[\\:\\:g]/**",                   // not an IPv6 address
      "http://h.example/:caf\xC3\xA9",         // non-ASCII group name
      "http://h.example/\xC3",                 // not UTF-8
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto pattern = origin_pattern_compile(text);
    ASSERT_FALSE(pattern);
    EXPECT_NE(pattern.error().message.find(text), std::string::npos) << pattern.error().message;
  }
}

TEST(OriginPattern, NestedWildcardsOnLongPaths) {
  // Nested wildcards, which a backtracking matcher would explore exponentially.
  auto pattern = origin_pattern_compile("https://h.example/:a*/:b*/:c*/end");
  ASSERT_TRUE(pattern) << pattern.error().message;
  std::string path;
  for (int i = 0; i < 2000; ++i) path += "/x";
  auto refused = url_parse("https://h.example" + path + "/nope");
  auto accepted = url_parse("https://h.example" + path + "/end");
  ASSERT_TRUE(refused && accepted);
  EXPECT_FALSE(origin_pattern_matches(**pattern, *refused));
  EXPECT_TRUE(origin_pattern_matches(**pattern, *accepted));
}

TEST(OriginPattern, LongFixedTextsBetweenGroups) {
  const std::string word(80, 'a');
  auto pattern = origin_pattern_compile("https://h.example/:lang/" + word + "/:id{/:rest}*");
  ASSERT_TRUE(pattern) << pattern.error().message;
  const struct {
    std::string path;
    bool matches;
  } cases[] = {
      {"/pt/" + word + "/42", true},
      {"/pt/" + word + "/42/x/y", true},
      {"/pt/" + word + "b/42", false},
      {"/pt/" + word, false},
      {"/pt/x/" + word + "/42", false},
      {"//" + word + "/42", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = url_parse("https://h.example" + c.path);
    ASSERT_TRUE(url);
    EXPECT_EQ(origin_pattern_matches(**pattern, *url), c.matches);
  }
}

}  // namespace
}  // namespace ostrel
