#pragma once
// The program's version as a semantic version (semver.org, 2.0.0).

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel/result.hpp"

namespace ostrel {

// Semantic version.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers joined by ".", empty when none
  std::string build;  // build metadata joined by ".", empty when none

  bool operator==(const SemVer&) const = default;
};
Result<SemVer> version_parse(std::string_view text);

}  // namespace ostrel
