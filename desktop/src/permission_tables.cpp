/*
 * Turns the compiled-in permission data into the access-control structures. build_manifest_map
 * makes one manifest per data entry, with its optional default set and its definitions, and
 * build_resolved_access compiles the allowed and denied grant tables. Origin and label patterns
 * are compiled here, and any that fails ends the process with a fatal stop, so a returned map
 * holds only compiled patterns. Entries go into ordered maps keyed by command or identifier.
 */
#include "permission_tables.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/fatal.hpp"
#include "pelmora/permission_data.hpp"

namespace pelmora {
namespace {

std::vector<std::string> texts(std::span<const std::string_view> values) {
  return {values.begin(), values.end()};
}

// A present scope text is parsed as JSON and its elements become the list; an absent one stays
// absent. A text that does not parse makes nlohmann::json::parse throw.
std::optional<std::vector<nlohmann::json>> scope(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto list = nlohmann::json::parse(*text);
  return std::vector<nlohmann::json>(list.begin(), list.end());
}

std::vector<ostrel::LabelPattern> label_patterns(std::span<const std::string_view> texts) {
  std::vector<ostrel::LabelPattern> patterns;
  patterns.reserve(texts.size());
  for (const auto text : texts) {
    auto pattern = ostrel::label_pattern_compile(text);
    if (!pattern) {
      ostrel::fatal_stop_with("the compiled-in label pattern does not parse", pattern.error().message);
    }
    patterns.push_back(std::move(pattern).value());
  }
  return patterns;
}

ostrel::GrantMap grant_map(std::span<const permission_data::Entry> entries) {
  ostrel::GrantMap map;
  for (const auto& entry : entries) {
    std::vector<ostrel::CommandGrant> grants;
    grants.reserve(entry.grants.size());
    for (const auto& data : entry.grants) {
      ostrel::CommandGrant grant;
      // A local grant carries no pattern; a remote one keeps its compiled pattern together with
      // the pattern's source text.
      if (data.local) {
        grant.origin = ostrel::LocalOrigin{};
      } else {
        auto pattern = ostrel::origin_pattern_compile(data.pattern);
        if (!pattern) {
          ostrel::fatal_stop_with("the compiled-in URL pattern does not parse", pattern.error().message);
        }
        grant.origin = ostrel::RemoteOrigin{std::move(pattern).value(), std::string(data.pattern)};
      }
      grant.window_patterns = label_patterns(data.windows);
      grant.page_view_patterns = label_patterns(data.webviews);
      grants.push_back(std::move(grant));
    }
    // One key per command, whose grants keep the order of the data.
    ostrel::ordered_map_insert(map, std::string(entry.command), std::move(grants));
  }
  return map;
}

}  // namespace

ostrel::ManifestMap build_manifest_map() {
  ostrel::ManifestMap map;
  for (const auto& data : permission_data::kManifests) {
    ostrel::PermissionManifest manifest;
    // Only entries flagged for it get a default set, named "default" and listing the data's member
    // names.
    if (data.has_default_set) {
      manifest.default_set = ostrel::PermissionSet{"default", "", texts(data.default_members)};
    }
    for (const auto& d : data.definitions) {
      ostrel::PermissionDefinition definition;
      definition.identifier = std::string(d.identifier);
      definition.allowed_commands = texts(d.allowed_commands);
      definition.denied_commands = texts(d.denied_commands);
      definition.allowed_scope = scope(d.allowed_scope);
      definition.denied_scope = scope(d.denied_scope);
      ostrel::ordered_map_insert(manifest.definitions, std::string(d.identifier), std::move(definition));
    }
    ostrel::ordered_map_insert(map, std::string(data.key), std::move(manifest));
  }
  return map;
}

ostrel::ResolvedAccess build_resolved_access() {
  ostrel::ResolvedAccess access;
  access.allowed_map = grant_map(permission_data::kAllowed);
  access.denied_map = grant_map(permission_data::kDenied);
  access.has_own_manifest = permission_data::kHasOwnManifest;
  return access;
}

}  // namespace pelmora
