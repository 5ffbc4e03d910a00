#pragma once
// Permissions: the manifests that describe them, the grants that decide page calls, the
// patterns grants are matched with, and the authority the shell asks on every call.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/result.hpp"
#include "ostrel/url.hpp"

namespace ostrel {

// Key-ordered maps compare their text keys as bytes, a prefix before the longer key.
template <class V>
using OrderedMap = std::map<std::string, V, std::less<>>;

// --- manifests (descriptive only) ------------------------------------------------------

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;

  bool operator==(const PermissionSet&) const = default;
};

struct PermissionDefinition {
  std::optional<std::uint64_t> revision;
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::vector<std::uint8_t>> target_platforms;

  bool operator==(const PermissionDefinition&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  OrderedMap<PermissionDefinition> definitions;
  OrderedMap<PermissionSet> sets;
  std::optional<nlohmann::json> scope_schema;
};

using ManifestMap = OrderedMap<PermissionManifest>;

// Inserts and gives back what the key held before, if anything.
template <class V>
std::optional<V> ordered_map_insert(OrderedMap<V>& map, std::string key, V value) {
  auto it = map.find(key);
  if (it == map.end()) {
    map.emplace(std::move(key), std::move(value));
    return std::nullopt;
  }
  std::optional<V> previous(std::move(it->second));
  it->second = std::move(value);
  return previous;
}

// --- patterns --------------------------------------------------------------------------

// A glob over window or page-view labels: "*" any run, "?" one character, "[...]" a class
// ("[a-z]" ranges, "[!...]" negated; a "]" right after the opening "[" or "[!" is a member).
// Characters are Unicode code points. A pattern with none of these is compared as bytes.
class LabelPattern {
 public:
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  friend Result<LabelPattern> label_pattern_compile(std::string_view text);
  struct Token {
    enum class Kind : std::uint8_t { Char, AnyOne, AnyRun, Class };
    Kind kind = Kind::Char;
    bool negated = false;       // Class: "[!...]"
    char32_t code_point = 0;    // Char
    std::uint32_t first_range = 0, range_count = 0;  // Class: a run of ranges_
  };
  std::string text_;
  bool literal_ = true;  // no wildcard: compare bytes
  std::vector<Token> tokens_;                           // empty when literal
  std::vector<std::pair<char32_t, char32_t>> ranges_;  // inclusive
};
Result<LabelPattern> label_pattern_compile(std::string_view text);

// A URL pattern in the constructor-string form of the WHATWG URL Pattern standard.
class OriginPattern;
using OriginPatternRef = std::shared_ptr<const OriginPattern>;
Result<OriginPatternRef> origin_pattern_compile(std::string_view text);
bool origin_pattern_matches(const OriginPattern& pattern, const Url& page);

// --- grants ----------------------------------------------------------------------------

struct LocalOrigin {};
struct RemoteOrigin {
  OriginPatternRef pattern;
  std::string pattern_text;
};
using CommandOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
  CommandOrigin origin;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> page_view_patterns;
  std::optional<std::uint64_t> scope_ref;
};

using GrantMap = OrderedMap<std::vector<CommandGrant>>;

struct ResolvedAccess {
  GrantMap allowed_map;
  GrantMap denied_map;
  std::map<std::uint64_t, nlohmann::json> command_scopes;
  std::map<std::string, nlohmann::json, std::less<>> global_scopes;
  bool has_own_manifest = false;
};

// Who is calling: the shell's own content, or a page at an address. A page whose address
// did not parse is Remote with no URL, and matches no pattern.
struct CallerOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Remote;
  std::optional<Url> url;

  static CallerOrigin local() { return {Kind::Local, std::nullopt}; }
  static CallerOrigin remote(std::optional<Url> url) { return {Kind::Remote, std::move(url)}; }
};

// Local when the page's address has the scheme and host of the shell's own content origin
// (the port is not compared); otherwise Remote with the parsed address.
CallerOrigin caller_origin_classify(std::string_view page_address, const Url& own_origin);

class PermissionAuthority {
 public:
  PermissionAuthority() = default;
  const ManifestMap& manifests() const { return manifests_; }
  const ResolvedAccess& access() const { return access_; }

 private:
  friend PermissionAuthority permission_authority_new(ManifestMap, ResolvedAccess);
  ManifestMap manifests_;
  ResolvedAccess access_;
};

PermissionAuthority permission_authority_new(ManifestMap manifests, ResolvedAccess access);

// The grants of `command` that match the caller, in list order with repeats; nullopt when
// the command is denied, has no key, or no grant matches. Allocates nothing when refusing.
std::optional<std::vector<CommandGrant>> permission_authority_resolve(
    const PermissionAuthority& authority, std::string_view command, std::string_view window_label,
    std::string_view page_view_label, const CallerOrigin& caller);

// Whether a call needs a grant at all: every "plugin:" command, every Remote call, and the
// program's own commands from Local when it has its own manifest. The channel-fetch command
// never does.
bool command_needs_grant(const PermissionAuthority& authority, std::string_view command,
                         const CallerOrigin& caller);

inline constexpr std::string_view kChannelFetchCommand = "plugin:__OSTREL_CHANNEL__|fetch";

}  // namespace ostrel
