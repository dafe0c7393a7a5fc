#pragma once
// The page's origin checks and its content security policy; the origins
// themselves are build values (core/build_config.hpp).

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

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
