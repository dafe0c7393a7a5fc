#include "site/request.hpp"

#include "core/json_nesting.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"

namespace corvane {

namespace {

HttpRequest site_request(const SiteConfig& site, const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.total_timeout = site.time_limit;
  request.max_body = kSiteBodyLimit;
  request.ca_file = site.ca_file;
  // A site served over https never leaves it: a redirect to plain http would be
  // shown as the site's own content. Other https hosts are followed (the site
  // chose them, and their certificates are checked like its own). Only the test
  // build's loopback site is plain http.
  request.https_only = site.origin.starts_with("https://");
  return request;
}

}  // namespace

std::expected<std::string, std::string> site_get_text(const SiteConfig& site,
                                                      const std::string& url) {
  std::string body;
  CORVANE_TRY(http_get_checked(
      site_request(site, url), [](const HttpResponse&) { return true; },
      [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
      }));
  return lossy_utf8(body);
}

std::expected<HttpResponse, std::string> site_get_head(const SiteConfig& site,
                                                       const std::string& url) {
  // The body is never wanted.
  return http_get_checked(
      site_request(site, url), [](const HttpResponse&) { return false; },
      [](std::string_view) { return false; });
}

std::expected<nlohmann::json, std::string> parse_site_json(std::string_view text) {
  if (json_nesting_exceeds(text, kSiteJsonDepthLimit))
    return std::unexpected("JSON nested deeper than " + std::to_string(kSiteJsonDepthLimit) +
                           " levels");
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<nlohmann::json, std::string> site_get_json(const SiteConfig& site,
                                                         std::string_view path) {
  auto text = CORVANE_TRY(site_get_text(site, site.origin + std::string(path)));
  nlohmann::json value = CORVANE_TRY(parse_site_json(text));
  if (!value.is_object()) return std::unexpected(std::string(kSiteRefusedText));
  auto ok = value.find("ok");
  if (ok == value.end() || !ok->is_boolean() || !ok->get<bool>())
    return std::unexpected(std::string(kSiteRefusedText));
  return value;
}

SiteConfig site_config(const Endpoints& endpoints) {
  return SiteConfig{.origin = endpoints.site_origin, .ca_file = endpoints.ca_file};
}

}  // namespace corvane
