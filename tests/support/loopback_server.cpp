/*
 * Serves HTTP/1.1 on a loopback port the kernel picks. An acceptor thread polls the listening
 * socket and starts one thread per connection; each reads the request head, calls the handler,
 * writes the answer and closes. Concurrent handler runs are counted to track a peak. The
 * destructor stops the acceptor first, then joins every connection thread.
 */
#include "support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace corvane::test {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Strips spaces, tabs, CR and LF at both ends: "  text/plain " gives "text/plain", and an
// all-blank string gives "".
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A status not listed here still gets a reason phrase, the word Status.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    default: return "Status";
  }
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpRequestSeen::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("loopback server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  // The shutdown wakes the acceptor's poll, which also checks stopping_ every 50 ms. Joining the
  // acceptor before the swap means no connection thread can be added after the vector is taken.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  std::string raw;
  char buf[4096];
  // Reads only up to the blank line that ends the head, and gives up after 64 KiB or 5 s of
  // silence. Any request body is left unread.
  while (raw.find("\r\n\r\n") == std::string::npos && raw.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    ::close(fd);
    return;
  }
  HttpRequestSeen request;
  std::size_t line_end = raw.find("\r\n");
  std::string first = raw.substr(0, line_end);
  // For "GET /a?b=1 HTTP/1.1" this gives method GET and target /a?b=1.
  auto sp1 = first.find(' ');
  auto sp2 = first.find(' ', sp1 + 1);
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t at = line_end + 2;
  while (at < end) {
    std::size_t next = raw.find("\r\n", at);
    std::string line = raw.substr(at, next - at);
    auto colon = line.find(':');
    // Names are trimmed and lower-cased. A line without a colon is skipped, and a repeated name
    // keeps its last value.
    if (colon != std::string::npos)
      request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    at = next + 2;
  }

  int now = ++active_;
  int peak = peak_.load();
  // Raises peak_ to now unless another thread already set a higher value: with peak 2 and now 3 it
  // becomes 3. A failed compare reloads peak and tries again.
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
  HttpAnswer answer = handler_(request);
  --active_;

  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  if (answer.send_content_length) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  // With a 100-byte body and cut_after 40, only 40 bytes go out while Content-Length still says
  // 100.
  std::size_t body_size = std::min(answer.body.size(), answer.cut_after.value_or(answer.body.size()));
  // A HEAD request gets only the head.
  if (send_all(fd, head.data(), head.size()) && request.method != "HEAD")
    send_all(fd, answer.body.data(), body_size);
  ::shutdown(fd, SHUT_WR);
  // Drain until the client closes, so the close does not reset unread data.
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 200) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace corvane::test
