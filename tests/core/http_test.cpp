#include "core/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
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

// A checked GET that keeps the body and counts the heads handed to the caller.
struct CheckedGet {
  std::expected<HttpResponse, std::string> response;
  std::string body;
  int heads = 0;
};

CheckedGet checked_get(const HttpRequest& request, const StatusTextHook& own_text = {}) {
  CheckedGet got;
  got.response = http_get_checked(
      request,
      [&](const HttpResponse&) {
        ++got.heads;
        return true;
      },
      [&](std::string_view chunk) {
        got.body.append(chunk);
        return true;
      },
      own_text);
  return got;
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
    auto got = checked_get(request, own_text);
    return std::tuple(got.response, got.body, got.heads);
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

// A redirect answer is never the request's answer: past the limit, or towards
// an address that cannot be followed, the request fails; the caller never sees
// the redirect's head or body (an empty body would pass for content).
TEST(HttpRedirect, ALoopOrAnUnfollowableRedirectFails) {
  // "/n/<k>" sends on to "/n/<k-1>" until "/n/0", which answers.
  std::atomic<int> requests{0};
  LoopbackServer server([&](const HttpRequestSeen& request) {
    ++requests;
    HttpAnswer answer;
    answer.status = 302;
    answer.body = "moved";
    if (request.target == "/self") {
      answer.headers.emplace_back("Location", "/self");
    } else if (request.target == "/a") {
      answer.headers.emplace_back("Location", "/b");
    } else if (request.target == "/b") {
      answer.headers.emplace_back("Location", "/a");
    } else if (request.target == "/bad") {
      answer.headers.emplace_back("Location", "http://[::1");
    } else if (request.target == "/nowhere") {
      answer.headers.emplace_back("Location", "");
    } else if (request.target == "/n/0") {
      answer.status = 200;
      answer.body = "arrived";
    } else {
      const int left = std::stoi(request.target.substr(3));
      answer.headers.emplace_back("Location", "/n/" + std::to_string(left - 1));
    }
    return answer;
  });
  struct Case {
    const char* path;
    int max_redirects;
    const char* body;   // nullptr: the request fails
    int requests;
  };
  const Case cases[] = {
      {"/self", 10, nullptr, 11},
      {"/a", 10, nullptr, 11},
      {"/self", 3, nullptr, 4},
      {"/n/10", 10, "arrived", 11},  // exactly the limit
      {"/n/11", 10, nullptr, 11},
      {"/n/1", 1, "arrived", 2},
      {"/n/2", 1, nullptr, 2},
      {"/bad", 10, nullptr, 1},
      {"/nowhere", 10, nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.max_redirects));
    requests = 0;
    HttpRequest request;
    request.url = server.origin() + c.path;
    request.max_redirects = c.max_redirects;
    auto [response, body, heads] = checked_get(request);
    EXPECT_EQ(requests.load(), c.requests);
    if (c.body != nullptr) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(body, c.body);
      continue;
    }
    ASSERT_FALSE(response) << "answered " << response->status << " \"" << body << "\"";
    EXPECT_EQ(heads, 0);
    EXPECT_EQ(body, "");
    if (c.requests > 1) {
      EXPECT_EQ(response.error(), "Maximum (" + std::to_string(c.max_redirects) + ") redirects followed");
    } else if (std::string_view(c.path) == "/nowhere") {
      EXPECT_NE(response.error().find(server.origin() + "/nowhere"), std::string::npos) << response.error();
    } else {
      EXPECT_NE(response.error(), "");
    }
  }

  // The whole-body form fails alike; a limit of 0 answers the redirect itself.
  HttpRequest request;
  request.url = server.origin() + "/self";
  auto looped = http_get(request);
  ASSERT_FALSE(looped);
  EXPECT_FALSE(looped.error().timed_out);
  request.max_redirects = 0;
  auto as_is = http_get(request);
  ASSERT_TRUE(as_is) << as_is.error().message;
  EXPECT_EQ(as_is->status, 302);
  EXPECT_EQ(as_is->header("location"), "/self");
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

// One answer on 127.0.0.1 that announces a body of `announced` bytes and then
// sends one byte every 100 ms, for at most `give_up` or until the client goes.
class TricklingServer {
 public:
  TricklingServer(std::uint64_t announced, std::chrono::milliseconds give_up) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listen_fd_, 1) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no loopback socket");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, announced, give_up] {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
      bool sent = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) >= 0;
      const auto end = std::chrono::steady_clock::now() + give_up;
      while (sent && !stopping_ && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        sent = ::send(fd, "x", 1, MSG_NOSIGNAL) == 1;
      }
      ::close(fd);
    });
  }
  ~TricklingServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The overall limit grows with the body's size, but an announced length past the
// body cap earns no more than the cap: a peer announcing a terabyte and sending a
// byte now and then is still cut off at the grace.
TEST(HttpBodyLimit, AnAnnouncedLengthPastTheCapEarnsNoTime) {
  TricklingServer server(std::uint64_t{1} << 40, 20s);
  HttpRequest request;
  request.url = server.origin() + "/package";
  request.max_body = 1000;
  request.body_grace = 500ms;
  request.body_min_rate = 1000;  // the whole cap adds one second
  const auto started = std::chrono::steady_clock::now();
  auto response = http_get(request);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().timed_out) << response.error().message;
  EXPECT_GE(took, 1500ms);
}

}  // namespace
}  // namespace corvane
