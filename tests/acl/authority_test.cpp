// The authority's rules on a small table of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/acl.hpp"

namespace ostrel {
namespace {

// Each text must compile, because the result is dereferenced without a check.
std::vector<LabelPattern> labels(std::initializer_list<const char*> texts) {
  std::vector<LabelPattern> out;
  for (const char* text : texts) out.push_back(*label_pattern_compile(text));
  return out;
}

// A local grant with the given window and page-view patterns; its last member is left empty.
CommandGrant local(std::initializer_list<const char*> windows, std::initializer_list<const char*> views = {}) {
  return {LocalOrigin{}, labels(windows), labels(views), std::nullopt};
}

CommandGrant remote(const char* pattern, std::initializer_list<const char*> windows,
                    std::initializer_list<const char*> views = {}) {
  // The pattern text is kept beside the compiled pattern, because positions compares grants by
  // that text.
  return {RemoteOrigin{*origin_pattern_compile(pattern), pattern}, labels(windows), labels(views), std::nullopt};
}

std::vector<std::string> texts(const std::vector<LabelPattern>& patterns) {
  std::vector<std::string> out;
  for (const auto& p : patterns) out.push_back(p.text());
  return out;
}

// Which grants of a list a call matched, by position.
std::vector<std::size_t> positions(const std::vector<CommandGrant>& list, const std::vector<CommandGrant>& kept) {
  std::vector<std::size_t> out;
  // Each kept grant is looked up from just after the previous match, so identical grants map to
  // separate positions. Kept copies of grants 0 and 4 give {0, 4}, not {0, 0}. This depends on the
  // kept grants following list order.
  std::size_t from = 0;
  for (const auto& grant : kept) {
    for (std::size_t i = from; i < list.size(); ++i) {
      // Two grants are taken as the same when they match in origin kind, remote pattern text, and
      // window and page-view pattern texts.
      const bool same_kind = grant.origin.index() == list[i].origin.index();
      const bool same_text =
          same_kind && (!std::holds_alternative<RemoteOrigin>(grant.origin) ||
                        std::get<RemoteOrigin>(grant.origin).pattern_text ==
                            std::get<RemoteOrigin>(list[i].origin).pattern_text);
      if (same_text && texts(grant.window_patterns) == texts(list[i].window_patterns) &&
          texts(grant.page_view_patterns) == texts(list[i].page_view_patterns)) {
        out.push_back(i);
        from = i + 1;
        break;
      }
    }
  }
  return out;
}

class AuthorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResolvedAccess access;
    grants_ = {
        local({"main"}),                                       // 0
        remote("http://localhost:3001/**", {"main"}),          // 1
        local({}, {"view-*"}),                                 // 2: by page view only
        remote("http://localhost:3001/**", {"other"}),         // 3: another window
        local({"main"}),                                       // 4: a repeat of 0
        remote("*://*:*", {"*"}),                              // 5: every address
    };
    access.allowed_map["cmd"] = grants_;
    access.allowed_map["blocked"] = {local({"main"}), remote("http://localhost:3001/**", {"main"})};
    // For "blocked", the remote grant is also denied, while the local grant is allowed only.
    access.denied_map["blocked"] = {remote("http://localhost:3001/**", {"main"})};
    // With its own manifest, the program's own commands need a grant; WhichCallsNeedAGrant shows
    // the other case.
    access.has_own_manifest = true;
    authority_ = permission_authority_new({}, std::move(access));
    own_ = *url_parse("ostrel://localhost");
  }

  std::optional<std::vector<std::size_t>> resolve(std::string_view command, std::string_view window,
                                                  std::string_view view, const CallerOrigin& caller) {
    auto kept = permission_authority_resolve(authority_, command, window, view, caller);
    if (!kept) return std::nullopt;
    // A granted call must keep at least one grant.
    EXPECT_FALSE(kept->empty());
    return positions(grants_, *kept);
  }

  std::vector<CommandGrant> grants_;
  PermissionAuthority authority_;
  Url own_;
};

using Positions = std::vector<std::size_t>;

TEST_F(AuthorityTest, KeepsMatchingGrantsInListOrderWithRepeats) {
  const auto page = CallerOrigin::remote(url_parse("http://localhost:3001/app"));
  const auto elsewhere = CallerOrigin::remote(url_parse("http://localhost:3000/app"));
  // From window "main" with view "main", grants 0 and 4 match by window. Grant 2 needs a view
  // matching "view-*", so it joins only for view "view-1" in the next check.
  EXPECT_EQ(resolve("cmd", "main", "main", CallerOrigin::local()), (Positions{0, 4}));
  EXPECT_EQ(resolve("cmd", "main", "view-1", CallerOrigin::local()), (Positions{0, 2, 4}));
  // Window "other" leaves only grant 2, through its view; grant 3 names "other" but is remote.
  EXPECT_EQ(resolve("cmd", "other", "view-1", CallerOrigin::local()), (Positions{2}));
  EXPECT_EQ(resolve("cmd", "main", "main", page), (Positions{1, 5}));
  EXPECT_EQ(resolve("cmd", "other", "main", page), (Positions{3, 5}));
  EXPECT_EQ(resolve("cmd", "main", "main", elsewhere), (Positions{5}));
  // No local grant names window "third", and view "main" matches no view pattern.
  EXPECT_EQ(resolve("cmd", "third", "main", CallerOrigin::local()), std::nullopt);
}

TEST_F(AuthorityTest, AnUnparsedAddressMatchesNoPattern) {
  // Even a pattern that takes every address.
  EXPECT_EQ(resolve("cmd", "main", "main", CallerOrigin::remote(std::nullopt)), std::nullopt);
  // "javascript:alert(1)" does parse, as an opaque path, and the test expects grant 5 to take it
  // from any window.
  EXPECT_EQ(resolve("cmd", "x", "x", CallerOrigin::remote(url_parse("javascript:alert(1)"))), (Positions{5}));
}

TEST_F(AuthorityTest, DeniedMapComesFirst) {
  const auto page = CallerOrigin::remote(url_parse("http://localhost:3001/"));
  // The denied remote entry overrides the identical allowed one.
  EXPECT_EQ(permission_authority_resolve(authority_, "blocked", "main", "main", page), std::nullopt);
  auto local_call = permission_authority_resolve(authority_, "blocked", "main", "main", CallerOrigin::local());
  ASSERT_TRUE(local_call);
  EXPECT_EQ(local_call->size(), 1u);
}

TEST_F(AuthorityTest, KeysAreExactBytes) {
  // Case, surrounding spaces, a shorter or longer name, the empty key, and the plugin form all
  // miss the key "cmd".
  for (const char* key : {"Cmd", "cmd ", " cmd", "cm", "cmdx", "", "plugin:x|cmd"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(resolve(key, "main", "main", CallerOrigin::local()), std::nullopt);
  }
}

TEST_F(AuthorityTest, WhichCallsNeedAGrant) {
  const auto page = CallerOrigin::remote(url_parse("http://localhost:3001/"));
  EXPECT_TRUE(command_needs_grant(authority_, "plugin:app|version", CallerOrigin::local()));
  EXPECT_TRUE(command_needs_grant(authority_, "trigger_message_alert", CallerOrigin::local()));
  EXPECT_TRUE(command_needs_grant(authority_, "trigger_message_alert", page));
  EXPECT_FALSE(command_needs_grant(authority_, kChannelFetchCommand, CallerOrigin::local()));
  EXPECT_FALSE(command_needs_grant(authority_, kChannelFetchCommand, page));

  // Without its own manifest, a program's commands called by its own content pass unchecked.
  ResolvedAccess open;
  const auto without = permission_authority_new({}, std::move(open));
  // Without a manifest, own commands from local content pass. A remote caller and plugin commands
  // are still checked.
  EXPECT_FALSE(command_needs_grant(without, "trigger_message_alert", CallerOrigin::local()));
  EXPECT_TRUE(command_needs_grant(without, "trigger_message_alert", page));
  EXPECT_TRUE(command_needs_grant(without, "plugin:app|version", CallerOrigin::local()));
}

TEST_F(AuthorityTest, ClassifiesCallers) {
  using Kind = CallerOrigin::Kind;
  EXPECT_EQ(caller_origin_classify("ostrel://localhost", own_).kind, Kind::Local);
  // For the program's own scheme and host, a port or path does not change the result.
  EXPECT_EQ(caller_origin_classify("ostrel://localhost:1234/x", own_).kind, Kind::Local);
  const auto remote_page = caller_origin_classify("http://localhost:3001", own_);
  EXPECT_EQ(remote_page.kind, Kind::Remote);
  ASSERT_TRUE(remote_page.url);
  // Parsing adds the path "/".
  EXPECT_EQ(remote_page.url->href(), "http://localhost:3001/");
  for (const char* unparsed : {"null", "", "localhost"}) {
    // None of these parses as an absolute URL, so the caller is remote with no address.
    const auto caller = caller_origin_classify(unparsed, own_);
    EXPECT_EQ(caller.kind, Kind::Remote);
    EXPECT_FALSE(caller.url);
  }
}

}  // namespace
}  // namespace ostrel
