#pragma once
// The update check and download against the release manifest: what the commands
// call, with every address and key passed in so tests point them at loopback.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "core/endpoints.hpp"
#include "update/manifest.hpp"
#include "update/package.hpp"

namespace corvane::update {

struct UpdateSettings {
  std::string endpoint;        // https only
  std::string public_key;      // base64 of the minisign public-key file
  std::string current_version;  // the running release
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(20)};
  std::chrono::seconds read_timeout{30};  // no byte for this long ends a request
  // The manifest request as a whole, however steadily its bytes come.
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(60)};
  // The package download as a whole: this long plus what its size needs at
  // download_min_rate bytes a second (its announced length, or what has come).
  std::chrono::milliseconds download_grace{std::chrono::seconds(60)};
  std::size_t download_min_rate = 16 * 1024;
  std::size_t max_manifest = std::size_t{1} << 20;
  std::size_t max_package = kMaxPackageBytes;
  std::string ca_file;  // HttpRequest::ca_file
};

// The endpoint, key and CA of these endpoints, and the running version.
UpdateSettings update_settings(const Endpoints& endpoints);

// A release newer than the running version, nullopt when there is none, or why
// the check failed.
std::expected<std::optional<Release>, std::string> check(const UpdateSettings& settings);

// The release's package, whole, after its signature was verified.
std::expected<std::string, std::string> download(const UpdateSettings& settings,
                                                 const Release& release);

}  // namespace corvane::update
