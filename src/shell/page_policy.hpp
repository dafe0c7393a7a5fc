#pragma once
// The page's origins and its content security policy.

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The schemes the shell registers; the page lives at kPageOrigin.
inline constexpr std::string_view kPageScheme = "corvane";
inline constexpr std::string_view kPageOrigin = "corvane://localhost";
// The http form of the page origin. Unused as a page address on this platform,
// and not what the web view checks frame ancestors against.
inline constexpr std::string_view kPageHttpOrigin = "http://corvane.localhost";
inline constexpr std::string_view kFileScheme = "corvane-file";

// The page's own origin: "corvane://localhost" and anything below it.
bool is_page_uri(std::string_view uri);

// uri is origin itself or a path, query or fragment below it, compared as text
// (unlike same_url_origin, which parses both); an empty origin matches nothing.
bool is_below_origin(std::string_view uri, std::string_view origin);

// The policy sent with every ".html" answer; script_sources go after 'self' in
// script-src.
std::string content_security_policy(std::string_view site_origin,
                                    const std::vector<std::string>& script_sources);

}  // namespace corvane
