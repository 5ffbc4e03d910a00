#include "ostrel/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ostrel/url_canon.hpp"

namespace ostrel {
namespace {

struct HrefCase {
  const char* input;
  const char* href;  // nullptr: the address does not parse
};

// Serialisations as the URL Standard gives them.
const HrefCase kHrefCases[] = {
    // scheme and host case, default ports, trimming, tabs and newlines, backslashes
    {"HTTP://EXAMPLE.COM", "http://example.com/"},
    {"  \x01http://example.com/ \x1f", "http://example.com/"},
    {"ht\ttp://exa\nmple.co\rm/a\tb", "http://example.com/ab"},
    {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
    {"http:example.com", "http://example.com/"},
    {"http:///example.com", "http://example.com/"},
    {"http://example.com:80/", "http://example.com/"},
    {"https://example.com:443/", "https://example.com/"},
    {"https://example.com:80/", "https://example.com:80/"},
    {"ws://example.com:80/", "ws://example.com/"},
    {"http://example.com:03001/", "http://example.com:3001/"},
    {"http://example.com:/", "http://example.com/"},
    {"http://example.com:65535/", "http://example.com:65535/"},
    {"http://example.com:65536/", nullptr},
    {"http://example.com:3001a/", nullptr},
    {"http://example.com:-1/", nullptr},
    // IPv4 in its other spellings
    {"http://2130706433:3001/", "http://127.0.0.1:3001/"},
    {"http://0x7f.1:3001/", "http://127.0.0.1:3001/"},
    {"http://0177.0.0.1/", "http://127.0.0.1/"},
    {"http://127.1/", "http://127.0.0.1/"},
    {"http://0x7F000001/", "http://127.0.0.1/"},
    {"http://127.0.0.1./", "http://127.0.0.1/"},
    {"http://0x/", "http://0.0.0.0/"},
    {"http://4294967295/", "http://255.255.255.255/"},
    {"http://4294967296/", nullptr},
    {"http://1.2.3.4.5/", nullptr},
    {"http://256.0.0.1/", nullptr},
    {"http://1.2.3.08/", nullptr},
    {"http://09/", nullptr},
    {"http://foo.09/", nullptr},
    {"http://foo.0x4/", nullptr},
    {"http://1.2.3.4x/", "http://1.2.3.4x/"},
    // percent-encoded hosts: decoded, then checked
    {"http://%6c%6Fcalhost/", "http://localhost/"},
    {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
    {"http://ex%61mple.com/", "http://example.com/"},
    {"http://a%00b/", nullptr},
    {"http://a%2fb/", nullptr},
    {"http://a%25b/", nullptr},
    {"http://a b/", nullptr},
    {"http://a<b/", nullptr},
    {"http://a^b/", nullptr},
    // IPv6
    {"http://[::1]:3001/", "http://[::1]:3001/"},
    {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
    {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
    {"http://[1:0:0:2:0:0:3:0]/", "http://[1::2:0:0:3:0]/"},
    {"http://[1:0::]/", "http://[1::]/"},
    {"http://[::1/", nullptr},
    {"http://[:1]/", nullptr},
    {"http://[1::2::3]/", nullptr},
    {"http://[::1.2.3.]/", nullptr},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
    // user info
    {"http://user:pass@example.com:8080/p?q#f", "http://user:pass@example.com:8080/p?q#f"},
    {"http://localhost:3001@evil.example/", "http://localhost:3001@evil.example/"},
    {"http://a@b@c/", "http://a%40b@c/"},
    {"http://:@example.com/", "http://example.com/"},
    {"http://@/", nullptr},
    {"http://user@/", nullptr},
    // domains: trailing dots stay, IDNA maps and encodes
    {"http://localhost./", "http://localhost./"},
    {"http://\xEF\xBC\xAC\xEF\xBC\xAF\xEF\xBC\xA3\xEF\xBC\xA1\xEF\xBC\xAC\xEF\xBD\x88ost/",
     "http://localhost/"},  // full-width letters
    {"http://b\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example/"},
    {"http://XN--BCHER-KVA.example/", "http://xn--bcher-kva.example/"},
    {"http://\xEF\xBF\xBD/", nullptr},  // U+FFFD is disallowed
    {"http://a\xC0z/", nullptr},        // not UTF-8
    // paths, queries and fragments
    {"http://a/b/../c/./d", "http://a/c/d"},
    {"http://a/%2e%2E/x/%2E", "http://a/x/"},
    {"http://a/ b\"<>`{}^", "http://a/%20b%22%3C%3E%60%7B%7D%5E"},
    {"http://a/?q=a b'\"#x y`", "http://a/?q=a%20b%27%22#x%20y%60"},
    {"foo://host/a?b c'#d", "foo://host/a?b%20c'#d"},
    {"http://a/\xC3\xA9", "http://a/%C3%A9"},
    // other schemes
    {"javascript:alert(1)", "javascript:alert(1)"},
    {"data:text/html,<b>x</b>", "data:text/html,<b>x</b>"},
    {"file:///etc/passwd", "file:///etc/passwd"},
    {"file://localhost/etc", "file:///etc"},
    {"file:c:\\x", "file:///c:/x"},
    {"ostrel://localhost:1234/x", "ostrel://localhost:1234/x"},
    {"OSTREL://LocalHost/", "ostrel://LocalHost/"},
    {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
    {"foo:///bar", "foo:///bar"},
    {"mailto:a@b", "mailto:a@b"},
    // not absolute URLs
    {"", nullptr},
    {"null", nullptr},
    {"/relative/path", nullptr},
    {"1http://example.com/", nullptr},
    {"http://", nullptr},
    {"https:", nullptr},
    {"http://exa mple.com/", nullptr},
};

TEST(UrlParse, SerialisesAsTheStandardDoes) {
  for (const auto& c : kHrefCases) {
    SCOPED_TRACE(c.input);
    const auto url = url_parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value()) << url->href();
    } else {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

TEST(UrlParse, SplitsIntoComponents) {
  const auto url = url_parse("HTTPS://Us%65r:p%40ss@WWW.Example.COM:8443/a/b?x=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "Us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "www.example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "frag");

  const auto bare = url_parse("http://example.com");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "/");
  EXPECT_FALSE(bare->port);
  EXPECT_FALSE(bare->query);
  EXPECT_FALSE(bare->fragment);

  const auto empty_query = url_parse("http://example.com/?#");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->query, "");
  EXPECT_EQ(empty_query->fragment, "");

  const auto script = url_parse("javascript:alert(1)");
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->host);
  EXPECT_EQ(script->path, "alert(1)");

  const auto file = url_parse("file:///etc/passwd");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host, "");
}

TEST(UrlParse, Origins) {
  const struct {
    const char* input;
    const char* origin;
  } cases[] = {
      {"http://EXAMPLE.com:80/x", "http://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"blob:http://localhost:3001/0f9a", "http://localhost:3001"},
      {"blob:ostrel://localhost/0f9a", "null"},
      {"ostrel://localhost/", "null"},
      {"file:///etc/passwd", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = url_parse(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

TEST(UrlCanon, HostsAndPaths) {
  EXPECT_EQ(url_host_parse("LocalHost", true), "localhost");
  EXPECT_EQ(url_host_parse("0x7f.1", true), "127.0.0.1");
  EXPECT_EQ(url_host_parse("LocalHost", false), "LocalHost");
  EXPECT_EQ(url_host_parse("a b", false), std::nullopt);
  EXPECT_EQ(url_host_parse("[::1]", false), "[::1]");
  EXPECT_EQ(url_path_canonicalize("/a/./b/../c"), "/a/c");
  EXPECT_EQ(url_path_canonicalize("/a?b#c d"), "/a%3Fb%23c%20d");
  EXPECT_EQ(url_percent_decode("%41%zz%4"), "A%zz%4");
}

}  // namespace
}  // namespace ostrel
