// The page's own scheme: requests of the window "main" answered from the packed page.

#include "shell/gtk_shell_impl.hpp"

#include "shell/asset_server.hpp"
#include "shell/scheme_response.hpp"

namespace corvane {

void GtkShell::Impl::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // Only the main window's view is served; a request from any other view, or one made while main
  // is null, is refused.
  if (self->main == nullptr || webkit_uri_scheme_request_get_web_view(request) != self->main->view) {
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto& context = *self->context;
  // A missing path is served as the empty path. The data script is passed only when the context
  // holds one. An empty answer means there is no such asset.
  auto answer = serve_asset(context.assets, path ? path : "", context.site_origin,
                            context.data_js ? &*context.data_js : nullptr);
  if (!answer) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  // The policy header is added only when the answer carries one.
  if (answer->policy) headers.emplace_back("Content-Security-Policy", *answer->policy);
  finish_bytes(request, std::move(answer->body), answer->content_type, headers);
}

}  // namespace corvane
