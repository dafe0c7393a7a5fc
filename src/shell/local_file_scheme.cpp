// The local-file scheme: pictures the window "main" may show from the allowed folders.

#include "shell/gtk_shell_impl.hpp"

#include <fstream>
#include <iterator>

#include "core/build_config.hpp"
#include "shell/file_scope.hpp"
#include "shell/scheme_response.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Picks the type from the body's first bytes, never from the file name. A body shorter than a
// signature, or one matching none, gives application/octet-stream. WebP needs 12 bytes: "RIFF",
// four size bytes, then "WEBP".
std::string image_type_of(std::string_view head) {
  if (head.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (head.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP")
    return "image/webp";
  if (head.starts_with("GIF8")) return "image/gif";
  return "application/octet-stream";
}

}  // namespace

void GtkShell::Impl::on_file_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // Requests before "main" exists, or from any other view, get the same refusal as an unknown
  // file.
  if (self->main == nullptr || webkit_uri_scheme_request_get_web_view(request) != self->main->view) {
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    return;
  }
  // Only URLs made by fileUrl carry the run's token: a frame cannot name a file.
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto named = after_file_token(path ? path : "", self->file_token);
  // Resolving runs only after the token matched, and the roots are read anew on each request.
  auto file = named ? resolve_local_file(*named, local_file_roots()) : std::nullopt;
  if (!file) {
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    return;
  }
  std::ifstream in(*file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), {});
  // A stream that failed without reaching end of file, as when opening fails, ends the request as
  // unreadable. An empty file still answers with an empty body.
  if (!in && !in.eof()) {
    finish_error(request, G_IO_ERROR_FAILED, "unreadable");
    return;
  }
  // For bodies shorter than 16 bytes, substr yields the whole body.
  std::string type = image_type_of(std::string_view(body).substr(0, 16));
  // The header names the page's origin, so the page can read these responses across schemes.
  finish_bytes(request, std::move(body), type,
               {{"Access-Control-Allow-Origin", std::string(build::kPageOrigin)}});
}

}  // namespace corvane
