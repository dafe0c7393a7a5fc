#pragma once
// Requests to the community site: the one GET with the site's conventions (user
// agent, one time limit, body cap, lossy UTF-8) and the JSON interface on it.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/http.hpp"

namespace corvane {

inline constexpr std::size_t kSiteBodyLimit = 10'485'760;
// Deeper JSON is refused before it is parsed: writing it again would recurse
// past the thread's stack.
inline constexpr std::size_t kSiteJsonDepthLimit = 512;
inline constexpr std::string_view kSiteRefusedText = "Сайт вернул ошибку";

struct SiteConfig {
  std::string origin;  // "https://" and the host, no trailing slash
  std::chrono::milliseconds time_limit{8000};  // the whole request, redirects included
  std::string ca_file;  // HttpRequest::ca_file
};

// GET of url; the body as UTF-8 (invalid bytes replaced), or the failure text. A
// status of 400 or more fails with http_status_text.
std::expected<std::string, std::string> site_get_text(const SiteConfig& site,
                                                      const std::string& url);

// GET of url without reading the body: the head, or the failure text.
std::expected<HttpResponse, std::string> site_get_head(const SiteConfig& site,
                                                       const std::string& url);

// Parses one JSON value (only white space after it); the parser's text, or a
// nesting failure past kSiteJsonDepthLimit.
std::expected<nlohmann::json, std::string> parse_site_json(std::string_view text);

// The site's JSON interface: origin + path, parsed, and only an object whose
// `ok` is true; else the failure text (kSiteRefusedText for a refusal).
std::expected<nlohmann::json, std::string> site_get_json(const SiteConfig& site,
                                                         std::string_view path);

// The site of these endpoints, with its 8 s limit.
SiteConfig site_config(const Endpoints& endpoints);

}  // namespace corvane
