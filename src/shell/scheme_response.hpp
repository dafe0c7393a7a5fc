#pragma once
// Answers to requests of the shell's own URI schemes: bytes with headers, or an error.

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

namespace corvane {

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text);

// Status 200 with the body; the content type and "X-Content-Type-Options:
// nosniff" go first, then the extra headers.
void finish_bytes(WebKitURISchemeRequest* request, std::string body,
                  const std::string& content_type,
                  const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace corvane
