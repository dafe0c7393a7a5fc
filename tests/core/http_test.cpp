#include "core/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>

#include "support/loopback_server.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::HttpAnswer;
using test::HttpRequestSeen;
using test::LoopbackServer;

// A server whose every answer has this status and a body of `size` bytes, cut
// after `cut` of them.
LoopbackServer::Handler cut_answer(int status, std::size_t size, std::size_t cut) {
  return [=](const HttpRequestSeen&) {
    HttpAnswer answer;
    answer.status = status;
    answer.headers.emplace_back("Content-Range", "bytes 0-19/100");
    answer.body = std::string(size, 'x');
    answer.cut_after = cut;
    return answer;
  };
}

// An answer whose body is announced but cut before its first byte still shows
// its status and headers to the caller; the body callback never runs.
TEST(HttpHead, ReachesTheCallerWhenTheBodyNeverComes) {
  for (int status : {401, 429, 200, 206}) {
    LoopbackServer server(cut_answer(status, 20, 0));
    HttpRequest request;
    request.url = server.origin() + "/file";
    int heads = 0;
    long seen = 0;
    std::optional<std::string> range;
    bool body = false;
    auto response = http_get_stream(
        request,
        [&](const HttpResponse& head) {
          ++heads;
          seen = head.status;
          range = head.header("content-range");
          return false;
        },
        [&](std::string_view) {
          body = true;
          return true;
        });
    ASSERT_TRUE(response) << status << ": " << response.error().message;
    EXPECT_EQ(heads, 1) << status;
    EXPECT_EQ(seen, status);
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(range, "bytes 0-19/100") << status;
    EXPECT_FALSE(body) << status;
  }
}

// A head the caller accepts, then a cut body: the transport's failure.
TEST(HttpHead, AcceptedHeadThenCutBodyIsATransportFailure) {
  LoopbackServer server(cut_answer(200, 100, 10));
  HttpRequest request;
  request.url = server.origin() + "/file";
  int heads = 0;
  auto response = http_get_stream(
      request,
      [&](const HttpResponse&) {
        ++heads;
        return true;
      },
      [](std::string_view) { return true; });
  ASSERT_FALSE(response);
  EXPECT_EQ(heads, 1);
  EXPECT_FALSE(response.error().message.empty());
}

// A checked GET: an error status fails before any body byte is read, with its
// text naming the address asked for even when a redirect led elsewhere; a
// caller's own text for a status wins; other heads reach the caller.
TEST(HttpChecked, ErrorStatusNamesTheAddressAskedFor) {
  LoopbackServer server([](const HttpRequestSeen& request) {
    HttpAnswer answer;
    if (request.target == "/start") {
      answer.status = 302;
      answer.headers.emplace_back("Location", "/gone");
    } else if (request.target == "/gone") {
      answer.status = 404;
      answer.body = "not here";
    } else if (request.target == "/busy") {
      answer.status = 429;
    } else {
      answer.body = "fine";
    }
    return answer;
  });
  auto get = [&](const std::string& path, const StatusTextHook& own_text = {}) {
    HttpRequest request;
    request.url = server.origin() + path;
    std::string body;
    int heads = 0;
    auto response = http_get_checked(
        request,
        [&](const HttpResponse&) {
          ++heads;
          return true;
        },
        [&](std::string_view chunk) {
          body.append(chunk);
          return true;
        },
        own_text);
    return std::tuple(response, body, heads);
  };
  auto [gone, gone_body, gone_heads] = get("/start");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "HTTP status 404 for " + server.origin() + "/start");
  EXPECT_EQ(gone_body, "");
  EXPECT_EQ(gone_heads, 0);

  auto busy_text = [](long status) -> std::optional<std::string> {
    if (status == 429) return "busy";
    return std::nullopt;
  };
  auto [busy, busy_body, busy_heads] = get("/busy", busy_text);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "busy");
  auto [other, other_body, other_heads] = get("/start", busy_text);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "HTTP status 404 for " + server.origin() + "/start");

  auto [fine, fine_body, fine_heads] = get("/fine");
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(fine->status, 200);
  EXPECT_EQ(fine_body, "fine");
  EXPECT_EQ(fine_heads, 1);
}

TEST(SameOrigin, SchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://example.org/a", "https://example.org/b?x#y", true},
      {"https://example.org/a", "https://EXAMPLE.org:443/a", true},
      {"http://example.org/a", "http://example.org:80/", true},
      {"HTTPS://example.org/", "https://example.org/", true},
      {"https://example.org/a", "http://example.org/a", false},
      {"https://example.org/a", "https://example.org:8443/a", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
      {"http://127.0.0.1/", "http://localhost/", false},
      {"https://example.org/", "https://user@evil.example/", false},
      {"https://example.org@evil.example/", "https://example.org/", false},
      {"https://example.org/", "not a url", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same_url_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// Redirects: a password header goes on only to the same scheme, host and port.
TEST(HttpRedirect, SensitiveHeadersStayWithTheFirstOrigin) {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> seen;
  auto record = [&](const std::string& who, const HttpRequestSeen& request) {
    std::lock_guard lock(mutex);
    seen.emplace_back(who + " " + request.target, request.header("x-server-password"));
  };
  LoopbackServer other([&](const HttpRequestSeen& request) {
    record("other", request);
    HttpAnswer answer;
    answer.body = "elsewhere";
    return answer;
  });
  LoopbackServer first([&](const HttpRequestSeen& request) {
    record("first", request);
    HttpAnswer answer;
    if (request.target == "/start") {
      answer.status = 302;
      answer.headers.emplace_back("Location", "/again");  // same origin
    } else if (request.target == "/again") {
      answer.status = 307;
      answer.headers.emplace_back("Location", other.origin() + "/moved");  // another port
    }
    return answer;
  });
  HttpRequest request;
  request.url = first.origin() + "/start";
  request.headers.push_back({"X-Server-Password", "secret", true});
  request.headers.push_back({"X-Plain", "kept", false});
  auto response = http_get(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "elsewhere");
  EXPECT_EQ(response->url, other.origin() + "/moved");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<std::string, std::optional<std::string>>{"first /start", "secret"}));
  EXPECT_EQ(seen[1], (std::pair<std::string, std::optional<std::string>>{"first /again", "secret"}));
  EXPECT_EQ(seen[2], (std::pair<std::string, std::optional<std::string>>{"other /moved", std::nullopt}));
}

// The time limit covers the whole request: slow hops add up.
TEST(HttpRedirect, OneDeadlineAcrossAllHops) {
  LoopbackServer server([](const HttpRequestSeen& request) {
    std::this_thread::sleep_for(300ms);
    HttpAnswer answer;
    const int hop = std::stoi(request.target.substr(1));
    if (hop < 6) {
      answer.status = 302;
      answer.headers.emplace_back("Location", "/" + std::to_string(hop + 1));
    } else {
      answer.body = "arrived";
    }
    return answer;
  });
  HttpRequest request;
  request.url = server.origin() + "/0";
  request.total_timeout = 1000ms;
  auto start = std::chrono::steady_clock::now();
  auto response = http_get(request);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response) << "arrived after " << response->url;
  EXPECT_TRUE(response.error().timed_out) << response.error().message;
  EXPECT_LT(took, 1600ms);

  // Within the limit the same chain arrives.
  request.total_timeout = 5000ms;
  auto slow = http_get(request);
  ASSERT_TRUE(slow) << slow.error().message;
  EXPECT_EQ(slow->body, "arrived");
}

}  // namespace
}  // namespace corvane
