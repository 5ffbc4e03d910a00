// The permission authority: the grant tables the shell asks on every page call.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/acl.hpp"

namespace ostrel {
namespace {

// A local grant matches only a local caller. Any other grant is read as a remote one, and it needs
// a remote caller whose address parsed.
bool origin_matches(const CommandOrigin& origin, const CallerOrigin& caller) {
  if (std::holds_alternative<LocalOrigin>(origin)) return caller.kind == CallerOrigin::Kind::Local;
  // A caller whose page address failed to parse has no url, so `caller_origin_classify` leaves it
  // unable to match any remote grant.
  if (caller.kind != CallerOrigin::Kind::Remote || !caller.url) return false;
  const auto& remote = std::get<RemoteOrigin>(origin);
  // A remote grant without a compiled pattern matches no caller.
  return remote.pattern && origin_pattern_matches(*remote.pattern, *caller.url);
}

bool any_label_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

// Either label list can satisfy the grant. An empty pattern list matches no label, so a grant with
// both lists empty never matches.
bool grant_matches(const CommandGrant& grant, std::string_view window_label,
                   std::string_view page_view_label, const CallerOrigin& caller) {
  // The labels first: they are cheaper than an address pattern.
  const bool label = any_label_matches(grant.window_patterns, window_label) ||
                     any_label_matches(grant.page_view_patterns, page_view_label);
  return label && origin_matches(grant.origin, caller);
}

// Returns null when the command has no entry. A non-null result points into the map and is valid
// only while the authority lives.
const std::vector<CommandGrant>* find_grants(const GrantMap& map, std::string_view command) {
  const auto it = map.find(command);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

CallerOrigin caller_origin_classify(std::string_view page_address, const Url& own_origin) {
  auto url = url_parse(page_address);
  if (!url) return CallerOrigin::remote(std::nullopt);
  if (url->scheme == own_origin.scheme && url->host == own_origin.host) return CallerOrigin::local();
  return CallerOrigin::remote(std::move(url));
}

PermissionAuthority permission_authority_new(ManifestMap manifests, ResolvedAccess access) {
  PermissionAuthority authority;
  authority.manifests_ = std::move(manifests);
  authority.access_ = std::move(access);
  return authority;
}

// Returns nothing when a denial matches, when the command has no allowed entry, or when no allowed
// grant matches. Otherwise it returns copies of the matching grants in table order.
std::optional<std::vector<CommandGrant>> permission_authority_resolve(
    const PermissionAuthority& authority, std::string_view command, std::string_view window_label,
    std::string_view page_view_label, const CallerOrigin& caller) {
  const ResolvedAccess& access = authority.access();
  // A denial that reaches the caller wins over every grant.
  if (const auto* denied = find_grants(access.denied_map, command)) {
    for (const auto& grant : *denied) {
      if (grant_matches(grant, window_label, page_view_label, caller)) return std::nullopt;
    }
  }
  const auto* grants = find_grants(access.allowed_map, command);
  if (!grants) return std::nullopt;

  // Find the matches first, so that a refusal allocates nothing and a grant allocates once.
  // The positions of the first matches are kept on the stack; past that, a second pass.
  constexpr std::size_t kRemembered = 32;
  // Left uninitialised on purpose: only the first `min(matched, kRemembered)` entries are ever
  // written or read.
  std::array<std::uint32_t, kRemembered> positions;
  std::size_t matched = 0;
  for (std::size_t i = 0; i < grants->size(); ++i) {
    if (!grant_matches((*grants)[i], window_label, page_view_label, caller)) continue;
    if (matched < kRemembered) positions[matched] = static_cast<std::uint32_t>(i);
    ++matched;
  }
  if (matched == 0) return std::nullopt;
  std::vector<CommandGrant> kept;
  kept.reserve(matched);
  // For example, with 40 matches `positions` holds only the first 32, so the else branch runs
  // `grant_matches` over every grant again rather than using it.
  if (matched <= kRemembered) {
    for (std::size_t i = 0; i < matched; ++i) kept.push_back((*grants)[positions[i]]);
  } else {
    for (const auto& grant : *grants) {
      if (grant_matches(grant, window_label, page_view_label, caller)) kept.push_back(grant);
    }
  }
  return kept;
}

bool command_needs_grant(const PermissionAuthority& authority, std::string_view command,
                         const CallerOrigin& caller) {
  // The channel fetch command never needs a grant, whatever the caller.
  if (command == kChannelFetchCommand) return false;
  // Plugin commands always need a grant, even from a local caller.
  if (command.starts_with("plugin:")) return true;
  if (caller.kind == CallerOrigin::Kind::Remote) return true;
  // A local, non-plugin command needs a grant only when the application carries its own manifest.
  return authority.access().has_own_manifest;
}

}  // namespace ostrel
