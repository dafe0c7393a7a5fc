#pragma once
// Address tests shared by the link opener and the map window.

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// True when text begins with "https://" or "http://", byte for byte.
bool is_http_url(std::string_view text);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as libcurl reads it; empty for addresses without one
};

// Parses an absolute address with libcurl's URL parser (any scheme); nothing
// when it is not one.
std::optional<UrlParts> parse_url(std::string_view text);

}  // namespace corvane
