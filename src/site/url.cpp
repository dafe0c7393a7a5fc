/*
 * Two address tests for the site commands: a byte-prefix check for web links, and a libcurl-based
 * parser that returns the lower-cased scheme and the host. parse_url first tries the whole text as
 * a URL with unsupported schemes allowed. Failing that, it accepts opaque addresses by their
 * scheme alone, so navigation_guard can still let them through.
 */
#include "site/url.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/text.hpp"

namespace corvane {

bool is_http_url(std::string_view text) {
  return text.starts_with("https://") || text.starts_with("http://");
}

namespace {

// libcurl's string is copied and freed here. A missing part, or any libcurl error, becomes
// nothing.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  // Only the scheme is lower-cased; the host is kept as libcurl gives it.
  return part == CURLUPART_SCHEME ? ascii_lower(text) : text;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string copy(text);
  // Schemes libcurl does not speak (blob:, data:, about:) still have a scheme.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    // Only opaque addresses ("about:blank", "blob:https://..."): a broken
    // hierarchical one ("https://a b") stays refused.
    auto colon = copy.find(':');
    if (colon == std::string::npos || colon == 0 || copy.compare(colon + 1, 2, "//") == 0)
      return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_SCHEME, copy.substr(0, colon).c_str(),
                     CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
      return std::nullopt;
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    // An opaque address has no host, for example "about:blank" gives {"about", ""}.
    return UrlParts{*scheme, ""};
  }
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  // A URL that parses without a host gives an empty host.
  return UrlParts{*scheme, url_part(url.get(), CURLUPART_HOST).value_or("")};
}

}  // namespace corvane
