#include "shell/page_policy.hpp"

namespace corvane {

std::string content_security_policy(std::string_view site_origin,
                                    const std::vector<std::string>& script_sources) {
  std::string scripts = "'self'";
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
