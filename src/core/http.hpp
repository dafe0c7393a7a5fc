#pragma once
// The program's one HTTP client (libcurl). Blocking; call it from jobs, never from
// the GTK main thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/build_config.hpp"

namespace corvane {

struct HttpHeader {
  std::string name;
  std::string value;
  // Dropped when a redirect leads to another scheme, host or port (passwords,
  // tokens).
  bool sensitive = false;
};

struct HttpRequest {
  std::string url;
  std::vector<HttpHeader> headers;  // User-Agent: kUserAgent unless send_user_agent is false
  std::chrono::milliseconds connect_timeout{0};  // 0: library default
  std::chrono::milliseconds total_timeout{0};    // whole request, redirects included; 0: none
  // No byte received for this long ends the transfer; 0: no such limit.
  std::chrono::seconds read_timeout{0};
  // A limit for the whole request that grows with its body: body_grace plus the
  // time the body takes at body_min_rate bytes a second, the body's size being
  // its announced length or what has arrived, whichever is more. A peer that
  // trickles bytes just fast enough for read_timeout still ends here.
  // 0 rate: no such limit.
  std::chrono::milliseconds body_grace{0};
  std::size_t body_min_rate = 0;
  // Redirects followed at most; one more fails the request ("Maximum (N)
  // redirects followed"). 0: redirects are answered as they are.
  int max_redirects = 10;
  // The body is refused once it grows past this many bytes (0: no cap).
  std::size_t max_body = 0;
  // false: no User-Agent header goes out at all (the client's default).
  bool send_user_agent = true;
  // Only https is spoken, on the first request and on every redirect.
  bool https_only = false;
  // A PEM CA file trusted instead of the system's roots (Endpoints::ca_file);
  // empty: the system's.
  std::string ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string url;  // the final address, after redirects
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Case-insensitive; the last header of that name.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  std::string message;  // the transport's text, shown to the player as it is
  bool timed_out = false;
};

inline constexpr std::string_view kUserAgent = build::kUserAgent;

// Reads the whole body.
std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request);

// Streams the body to on_body once the status and headers have arrived. on_head sees
// the head as soon as the header block ends (or when the transfer fails after the
// status arrived) and may refuse the response (answer false) before any body is
// read; on_body answers false to stop the transfer. The answer's body is left empty.
using HeadCallback = std::function<bool(const HttpResponse& head)>;
using BodyCallback = std::function<bool(std::string_view chunk)>;
std::expected<HttpResponse, HttpError> http_get_stream(const HttpRequest& request,
                                                       const HeadCallback& on_head,
                                                       const BodyCallback& on_body);

// Whether two URLs name the same scheme, host and port (default ports filled
// in); false when either cannot be parsed.
bool same_url_origin(const std::string& a, const std::string& b);

// "HTTP status 404 for <url>": the text of a status failure.
std::string http_status_text(const HttpResponse& response);

// A caller's own text for some error statuses (nullopt: the plain status text).
using StatusTextHook = std::function<std::optional<std::string>(long status)>;

// http_get_stream that refuses an error status (400 and up) before its body is
// read and fails with its text naming the address asked for (not where a
// redirect led), or own_text's text for that status where it has one. on_head
// sees every other head; a transport failure fails with its message.
std::expected<HttpResponse, std::string> http_get_checked(const HttpRequest& request,
                                                          const HeadCallback& on_head,
                                                          const BodyCallback& on_body,
                                                          const StatusTextHook& own_text = {});

}  // namespace corvane
