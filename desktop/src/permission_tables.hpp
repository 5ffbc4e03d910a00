#pragma once
// The program's permission data, compiled in from desktop/config/permissions/.

#include "ostrel/acl.hpp"

namespace pelmora {

// The thirteen manifests, in key order.
ostrel::ManifestMap build_manifest_map();

// The allowed-command map (114 keys) with its grants compiled, an empty denied map, no
// scopes, and the own-manifest flag on. A pattern that fails to compile is a fatal stop.
ostrel::ResolvedAccess build_resolved_access();

}  // namespace pelmora
