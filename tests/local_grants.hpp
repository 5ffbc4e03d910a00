#pragma once
// A permission authority that grants each of the given command keys to the shell's own
// content in every window, and nothing else: what the plugin tests and the benchmarks on the
// headless runtime give their pages.

#include <string>
#include <vector>

#include "ostrel/acl.hpp"

inline ostrel::PermissionAuthority local_grants(const std::vector<std::string>& keys) {
  ostrel::ResolvedAccess access;
  for (const auto& key : keys) {
    ostrel::CommandGrant local;
    local.origin = ostrel::LocalOrigin{};
    local.window_patterns.push_back(ostrel::label_pattern_compile("*").value());
    access.allowed_map[key].push_back(std::move(local));
  }
  access.has_own_manifest = true;
  return ostrel::permission_authority_new({}, std::move(access));
}
