#pragma once
// Semantic versions (major.minor.patch[-pre][+build]), strictly read, and their
// precedence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// Leading "v" characters dropped ("vv1.2.3" -> "1.2.3").
std::string_view strip_v(std::string_view text);

// The version, or nullopt when the text is not a strict semantic version. Build
// metadata is checked and then ignored.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: <0 when a ranks below b, 0 when equal, >0 above.
int compare(const SemVer& a, const SemVer& b);

}  // namespace corvane::update
