/*
 * Runs the two network steps of an update. check fetches the release manifest from the endpoint,
 * reads it, and keeps the release only when its version ranks above the running one. download then
 * fetches that release's package into memory and returns it only once verify_package accepts it.
 * Both build their HttpRequest through request(), which copies timeouts, the CA file and the given
 * size cap from UpdateSettings.
 */
#include "update/service.hpp"


#include "core/build_config.hpp"
#include "core/http.hpp"
#include "core/try.hpp"
#include "update/minisign.hpp"

namespace corvane::update {

namespace {

HttpRequest request(const UpdateSettings& settings, std::string url, std::string_view accept,
                    std::size_t max_body) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers.push_back({"Accept", std::string(accept)});
  r.connect_timeout = settings.connect_timeout;
  r.read_timeout = settings.read_timeout;
  r.max_body = max_body;
  r.ca_file = settings.ca_file;
  // What starts on https stays there; the endpoint always does (check()), the
  // package may come over http, its signature is what it is trusted for.
  r.https_only = r.url.starts_with("https://");
  return r;
}

// A transport failure: its text is passed on as it is.
std::string transport_text(HttpError error) { return std::move(error.message); }

}  // namespace

UpdateSettings update_settings(const Endpoints& endpoints) {
  return UpdateSettings{.endpoint = endpoints.update_endpoint(),
                        .public_key = endpoints.update_public_key,
                        .current_version = std::string(build::kVersion),
                        .ca_file = endpoints.ca_file};
}

std::expected<std::optional<Release>, std::string> check(const UpdateSettings& settings) {
  // Refused before any request is built, so an http endpoint never reaches the network.
  if (!settings.endpoint.starts_with("https://"))
    return std::unexpected("the update endpoint must use https: " + settings.endpoint);
  auto current = parse_semver(settings.current_version);
  // Read before fetching, so a running version that is not semver fails the check without any
  // request.
  if (!current) return std::unexpected("the running version is not a semantic version");

  HttpRequest manifest = request(settings, settings.endpoint, "application/json", settings.max_manifest);
  manifest.total_timeout = settings.manifest_timeout;
  const HttpResponse response = CORVANE_TRY_OR(http_get(manifest), transport_text);
  // A 204 answer ends the check as "no release" before the body is read as a manifest.
  if (response.status == 204) return std::nullopt;
  if (response.status < 200 || response.status > 299)
    return std::unexpected("Could not fetch a valid release JSON from the remote (status " +
                           std::to_string(response.status) + ")");
  auto release = CORVANE_TRY(read_manifest(response.body));
  // Equal or lower precedence gives nullopt: a manifest for 1.2.3 against a running 1.2.3, or for
  // 1.2.3-rc.1 against 1.2.3, offers nothing.
  if (compare(release.semver, *current) <= 0) return std::nullopt;
  return std::optional<Release>(std::move(release));
}

std::expected<std::string, std::string> download(const UpdateSettings& settings,
                                                 const Release& release) {
  std::string body;
  HttpRequest package = request(settings, release.url, "application/octet-stream", settings.max_package);
  package.body_grace = settings.download_grace;
  package.body_min_rate = settings.download_min_rate;
  // The first callback sees the head before any body. A content-length that strtoull cannot read
  // gives 0, and one above max_package reserves nothing. The cap is therefore never raised by what
  // the server announces.
  const HttpResponse response = CORVANE_TRY_OR(http_get_stream(
      package,
      [&](const HttpResponse& head) {
        // The announced size, when it is within the cap, saves regrowing a large body.
        if (auto length = head.header("content-length"); length && head.status / 100 == 2)
          if (auto size = std::strtoull(length->c_str(), nullptr, 10); size <= settings.max_package)
            body.reserve(static_cast<std::size_t>(size));
        return true;
      },
      [&](std::string_view chunk) {
        // Chunks are appended in arrival order, so body holds the package bytes as sent.
        body.append(chunk);
        return true;
      }), transport_text);
  // The status is judged only after the whole body has come; a body that came with a non-2xx
  // status is discarded here.
  if (response.status < 200 || response.status > 299)
    return std::unexpected("Download request failed with status: " + std::to_string(response.status));
  // The signature is checked over the whole body with release.version also passed in, so no
  // unverified bytes are ever returned.
  CORVANE_TRY(verify_package(settings.public_key, release.signature, body, release.version));
  return body;
}

}  // namespace corvane::update
