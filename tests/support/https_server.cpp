/*
 * Wraps an httplib SSL server. Every GET path goes to the test's handler after the request count
 * is bumped, and listening runs on a thread of its own.
 */
#include "support/https_server.hpp"

#include <chrono>
#include <stdexcept>

namespace corvane::test {

HttpsServer::HttpsServer(const TestCa& ca, Handler handler)
    : server_(ca.cert_file().c_str(), ca.key_file().c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("https server: bad certificate");
  server_.Get(".*", [this, handler = std::move(handler)](const httplib::Request& request,
                                                        httplib::Response& response) {
    ++requests_;
    handler(request, response);
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("https server: cannot listen");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Waits at most 500 × 10 ms, five seconds, for the server to report running, then carries on
  // either way.
  for (int i = 0; i < 500 && !server_.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

HttpsServer::~HttpsServer() {
  // Set before stop, so that handlers held in stall return and the listening thread can be joined.
  stopping_ = true;
  server_.stop();
  thread_.join();
}

void HttpsServer::stall(std::chrono::milliseconds time) const {
  auto until = std::chrono::steady_clock::now() + time;
  while (!stopping() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace corvane::test
