/*
 * Checks by plain text comparison whether an address lies under the page's origin, and builds the
 * content security policy text for served pages, where extra script sources follow 'self'.
 */
#include "shell/page_policy.hpp"

#include "core/build_config.hpp"

namespace corvane {

namespace {

bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool is_page_uri(std::string_view uri) { return is_below_origin(uri, build::kPageOrigin); }

bool is_below_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !has_prefix(uri, origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::string content_security_policy(std::string_view site_origin,
                                    const std::vector<std::string>& script_sources) {
  std::string scripts = "'self'";
  // Each source is appended after a space, so an empty list leaves script-src as just 'self'.
  for (const std::string& source : script_sources) scripts += " " + source;
  return "default-src 'self'; "
         "img-src 'self' data: https: corvane-file: http://corvane-file.localhost; "
         "font-src 'self'; "
         "frame-src " + std::string(site_origin) + "; "
         "style-src 'self'; "
         "script-src " + scripts + "; "
         "connect-src corvane-cmd: http://corvane-cmd.localhost";
}

}  // namespace corvane
