#pragma once
// The release manifest served at the update endpoint, read into the one release
// that concerns this program (Linux x86-64 AppImage).

#include <expected>
#include <string>
#include <string_view>

#include "update/version.hpp"

namespace corvane::update {

struct Release {
  std::string version;  // as announced, leading "v"s dropped
  SemVer semver;
  std::string url;        // the package
  std::string signature;  // base64 of the minisign signature file
};

// The manifest's release for this platform; a failure text when the manifest is
// invalid or has no entry for this platform.
std::expected<Release, std::string> read_manifest(std::string_view json_text);

}  // namespace corvane::update
