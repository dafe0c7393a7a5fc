/*
 * Completes WebKit custom-scheme requests, either with a GIO error or with a status 200 answer
 * whose body is read from memory and whose headers are set explicitly.
 */
#include "shell/scheme_response.hpp"

namespace corvane {

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_bytes(WebKitURISchemeRequest* request, std::string body,
                  const std::string& content_type,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  // The body moves to the heap and the GBytes owns it. The free function deletes it once the last
  // reference drops, so the stream can still read it after this function returns.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             owned);
  // The length given to the response is read back from the bytes, the same count the stream will
  // yield.
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* list = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // These headers replace WebKit's own, the content type included.
  soup_message_headers_append(list, "Content-Type", content_type.c_str());
  soup_message_headers_append(list, "X-Content-Type-Options", "nosniff");
  // Extra headers are appended, so one named Content-Type adds a second value rather than
  // replacing the first.
  for (const auto& [name, value] : headers)
    soup_message_headers_append(list, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, list);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace corvane
