// The shell's asset lookup on its own origin.

#include <gtest/gtest.h>

#include "ostrel/routing.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

// Each path must resolve through the shell's lookup: as written, with .html added, with
// /index.html added, and last the root index. The index also serves unmatched paths, query-only
// paths, and paths climbing with ../.
TEST(ShellAssets, LookupAndFallbacks) {
  struct Case {
    std::string path;
    std::string body;
    std::string mime = "text/html";
  };
  const std::vector<Case> cases = {
      {"", "<p>index</p>"},
      {"/", "<p>index</p>"},
      {"/index.html", "<p>index</p>"},
      {"index.html", "<p>index</p>"},
      {"/about", "<p>about</p>"},           // + ".html"
      {"/about.html?x=1#top", "<p>about</p>"},
      {"/docs", "<p>docs</p>"},             // + "/index.html"
      {"/docs/", "<p>docs</p>"},
      {"/missing/page", "<p>index</p>"},    // the last fallback
      {"/?config", "<p>index</p>"},
      {"/../../etc/passwd", "<p>index</p>"},
      {"/app.js", "console.log(1)", "text/javascript"},
  };
  ShellRun run;
  std::vector<std::optional<ServedAsset>> served;
  // shell_get_asset is called inside run's callback, where the app handle is live; the results are
  // checked after run returns.
  ASSERT_TRUE(run.run([&](HeadlessWorld&, const ApplicationHandle& app) {
    for (const auto& c : cases) served.push_back(shell_get_asset(app, c.path));
  }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    ASSERT_TRUE(served[i]);
    EXPECT_EQ(served[i]->body, cases[i].body);
    EXPECT_EQ(served[i]->mime_type, cases[i].mime);
    // None of the served assets carries a content security policy.
    EXPECT_FALSE(served[i]->content_security_policy);
  }
}

TEST(ShellAssets, NothingWithoutAProviderOrAnIndex) {
  ShellRun bare;
  // With no asset provider, even the root finds nothing.
  bare.context.assets.reset();
  std::optional<ServedAsset> none;
  ASSERT_TRUE(bare.run([&](HeadlessWorld&, const ApplicationHandle& app) {
    none = shell_get_asset(app, "/");
  }));
  EXPECT_FALSE(none);

  // Static storage lets the stream and the table outlive the provider built from them; serving
  // decompresses the stream back to x.
  static const std::vector<std::uint8_t> stream = brotli("x");
  static const EmbeddedAsset only_about[] = {{"/about.html", stream}};
  ShellRun run;
  run.context.assets = std::make_unique<AssetProvider>(EmbeddedAssetTable{only_about, {}, {}});
  std::optional<ServedAsset> missing, about;
  ASSERT_TRUE(run.run([&](HeadlessWorld&, const ApplicationHandle& app) {
    missing = shell_get_asset(app, "/nothing");
    about = shell_get_asset(app, "/about");
  }));
  // With no index to fall back on, an unmatched path finds nothing, while /about still finds
  // /about.html.
  EXPECT_FALSE(missing);
  ASSERT_TRUE(about);
  EXPECT_EQ(about->body, "x");
}

}  // namespace
}  // namespace shelltest
