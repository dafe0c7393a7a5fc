#include "core/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/text.hpp"

namespace corvane {

namespace {

void ensure_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct Transfer {
  CURL* curl = nullptr;
  HttpResponse head;
  const HeadCallback* on_head = nullptr;
  const BodyCallback* on_body = nullptr;
  bool head_delivered = false;
  bool refused_by_head = false;
  bool stopped_by_body = false;
  bool is_redirect = false;
  bool follow = false;
  // Redirects are followed, but this hop was the last one allowed: a redirect
  // answer here ends the request as a failure.
  bool last_hop = false;
  bool too_many_redirects = false;
  std::size_t received = 0;
  std::size_t max_body = 0;
  bool too_large = false;
  // The size-aware overall limit (HttpRequest::body_grace, body_min_rate).
  std::chrono::steady_clock::time_point started;
  std::chrono::milliseconds body_grace{0};
  std::size_t body_min_rate = 0;
  bool overran = false;
  std::chrono::milliseconds allowed{0};
};

// What the request may take by now: the grace plus the body's time at the
// minimum rate.
std::chrono::milliseconds allowed_time(const Transfer& t, std::uint64_t body_size) {
  // In floating point: a huge announced length must not wrap around.
  const double body_ms = static_cast<double>(body_size) * 1000.0 / static_cast<double>(t.body_min_rate);
  return t.body_grace + std::chrono::milliseconds(static_cast<std::int64_t>(std::min(body_ms, 1e15)));
}

// libcurl calls this at least once a second, also while no byte comes.
int on_progress(void* user, curl_off_t download_total, curl_off_t download_now, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.body_min_rate == 0) return 0;
  auto size = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(std::max<curl_off_t>({download_total, download_now, 0})), t.received);
  // The peer's announcement earns no more time than the largest body taken.
  if (t.max_body != 0) size = std::min<std::uint64_t>(size, t.max_body);
  t.allowed = allowed_time(t, size);
  if (std::chrono::steady_clock::now() - t.started <= t.allowed) return 0;
  t.overran = true;
  return 1;
}

bool deliver_head(Transfer& t) {
  if (t.head_delivered) return true;
  t.head_delivered = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.head.status);
  t.is_redirect = t.follow && t.head.status >= 300 && t.head.status < 400 &&
                  t.head.header("location").has_value();
  if (t.is_redirect && t.last_hop) {
    // Never the caller's answer: an empty body would pass for the content.
    t.too_many_redirects = true;
    return false;
  }
  if (t.is_redirect) return true;
  if (t.on_head && !(*t.on_head)(t.head)) {
    t.refused_by_head = true;
    return false;
  }
  return true;
}

// Delivers the head once a final status (not 1xx) is known; false when the
// caller refused it.
bool deliver_final_head(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  return status < 200 || deliver_head(t);
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.head.headers.clear();  // a new response (after 100-continue or a proxy)
    return size * count;
  }
  if (trim(line).empty()) {
    // The end of a header block: the caller sees the head now, so that an answer
    // whose body never arrives is still judged by its status and headers.
    return deliver_final_head(t) ? size * count : 0;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t.head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                std::string(trim(line.substr(colon + 1))));
  return size * count;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!deliver_head(t)) return 0;
  if (t.is_redirect) return n;  // the redirect's own body is not wanted
  t.received += n;
  if (t.max_body != 0 && t.received > t.max_body) {
    t.too_large = true;
    return 0;
  }
  if (!(*t.on_body)(std::string_view(data, n))) {
    t.stopped_by_body = true;
    return 0;
  }
  return n;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (ascii_iequals(it->first, name)) return it->second;
  return std::nullopt;
}

bool same_url_origin(const std::string& a, const std::string& b) {
  struct Origin {
    std::string scheme, host, port;
  };
  auto origin = [](const std::string& url) -> std::optional<Origin> {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
      return std::nullopt;
    auto part = [&](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
      char* text = nullptr;
      if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
      std::string out(text);
      curl_free(text);
      return out;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{*scheme, *host, *port};
  };
  auto x = origin(a);
  auto y = origin(b);
  return x && y && ascii_iequals(x->scheme, y->scheme) && ascii_iequals(x->host, y->host) &&
         x->port == y->port;
}

std::string http_status_text(const HttpResponse& response) {
  return "HTTP status " + std::to_string(response.status) + " for " + response.url;
}

namespace {

using HttpOutcome = std::expected<HttpResponse, HttpError>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// One hop's transfer state; `started` is the request's first hop.
Transfer start_transfer(CURL* curl, const HttpRequest& request, const HeadCallback& on_head,
                        const BodyCallback& on_body, int hop,
                        std::chrono::steady_clock::time_point started) {
  Transfer t;
  t.curl = curl;
  t.on_head = &on_head;
  t.on_body = &on_body;
  t.follow = request.max_redirects > 0;
  t.last_hop = hop >= request.max_redirects;
  t.max_body = request.max_body;
  t.started = started;
  t.body_grace = request.body_grace;
  t.body_min_rate = request.body_min_rate;
  return t;
}

// The request's headers for a hop to url: the sensitive ones only on the
// request's own origin.
HeaderList hop_headers(const HttpRequest& request, const std::string& url) {
  const bool same_site = same_url_origin(url, request.url);
  struct curl_slist* list = nullptr;
  for (const auto& h : request.headers) {
    if (h.sensitive && !same_site) continue;
    // "Name;" is how an empty value is sent; "Name:" alone would drop the header.
    list = curl_slist_append(list, h.value.empty() ? (h.name + ";").c_str()
                                                   : (h.name + ": " + h.value).c_str());
  }
  return HeaderList(list, curl_slist_free_all);
}

// Every option of one hop: its address, headers, limits and callbacks.
void set_hop_options(CURL* c, const HttpRequest& request, const std::string& url,
                     curl_slist* headers, char* errbuf, Transfer& t,
                     std::chrono::steady_clock::time_point deadline) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (request.send_user_agent)
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout.count() > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At least 1 ms: 0 would mean no limit at all.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())));
  }
  if (request.read_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.read_timeout.count()));
  }
  // A proxy's CONNECT answer is not the server's head.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (request.body_min_rate > 0) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
}

HttpError too_many_redirects(const HttpRequest& request) {
  return HttpError{"Maximum (" + std::to_string(request.max_redirects) + ") redirects followed"};
}

HttpOutcome head_at(Transfer& t, const std::string& url) {
  t.head.url = url;
  return std::move(t.head);
}

// A hop whose head was not taken: the caller refused it (its answer as far as it
// came), or it was a redirect past the limit.
HttpOutcome not_taken(Transfer& t, const HttpRequest& request, const std::string& url) {
  if (t.too_many_redirects) return std::unexpected(too_many_redirects(request));
  return head_at(t, url);
}

// What a performed hop came to: the request's outcome, or nullopt with url
// moved on to the redirect's target.
std::optional<HttpOutcome> hop_outcome(CURLcode rc, Transfer& t, const char* errbuf,
                                       const HttpRequest& request, std::string& url) {
  if (t.too_many_redirects || t.refused_by_head || t.stopped_by_body) return not_taken(t, request, url);
  if (t.too_large)
    return std::unexpected(HttpError{"response larger than " + std::to_string(request.max_body) + " bytes"});
  if (t.overran)
    return std::unexpected(HttpError{
        "Operation timed out: this transfer may take at most " + std::to_string(t.allowed.count()) +
            " milliseconds for its size, " + std::to_string(t.received) + " bytes received",
        true});
  if (rc != CURLE_OK) {
    // A known status still reaches the caller, which may judge the answer by it.
    if (!t.head_delivered && !deliver_final_head(t)) return not_taken(t, request, url);
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    return std::unexpected(HttpError{text, rc == CURLE_OPERATION_TIMEDOUT});
  }
  // An empty body: the head was not delivered yet.
  if (!deliver_head(t)) return not_taken(t, request, url);
  if (t.is_redirect) {
    char* next = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_REDIRECT_URL, &next);
    if (next == nullptr)
      return std::unexpected(HttpError{"a redirect from " + url + " to an address that cannot be followed"});
    url = next;
    return std::nullopt;
  }
  return head_at(t, url);
}

}  // namespace

std::expected<HttpResponse, HttpError> http_get_stream(const HttpRequest& request,
                                                       const HeadCallback& on_head,
                                                       const BodyCallback& on_body) {
  ensure_global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpError{"failed to initialise the HTTP client"});

  // One time limit for the request, redirects included.
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + request.total_timeout;
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    if (request.https_only && !url.starts_with("https://"))
      return std::unexpected(HttpError{"refused to leave https: " + url});
    curl_easy_reset(curl.get());
    Transfer t = start_transfer(curl.get(), request, on_head, on_body, hop, started);
    const HeaderList headers = hop_headers(request, url);
    char errbuf[CURL_ERROR_SIZE] = {};
    set_hop_options(curl.get(), request, url, headers.get(), errbuf, t, deadline);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (auto outcome = hop_outcome(rc, t, errbuf, request, url)) return std::move(*outcome);
  }
}

std::expected<HttpResponse, std::string> http_get_checked(const HttpRequest& request,
                                                          const HeadCallback& on_head,
                                                          const BodyCallback& on_body,
                                                          const StatusTextHook& own_text) {
  std::optional<std::string> status_failure;
  auto checked_head = [&](const HttpResponse& head) {
    if (head.status < 400) return on_head(head);
    if (own_text) status_failure = own_text(head.status);
    if (!status_failure) {
      HttpResponse named = head;
      named.url = request.url;
      status_failure = http_status_text(named);
    }
    return false;
  };
  auto response = http_get_stream(request, checked_head, on_body);
  if (status_failure) return std::unexpected(std::move(*status_failure));
  if (!response) return std::unexpected(std::move(response.error().message));
  return std::move(*response);
}

std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request) {
  std::string body;
  auto response = http_get_stream(
      request, [](const HttpResponse&) { return true; },
      [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
      });
  if (!response) return response;
  response->body = std::move(body);
  return response;
}

}  // namespace corvane
