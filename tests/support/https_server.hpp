#pragma once
// An HTTPS server on 127.0.0.1 with a certificate from a TestCa. Counts the requests
// it receives; each is answered by the test's handler on a server thread.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "support/test_ca.hpp"

namespace corvane::test {

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  HttpsServer(const TestCa& ca, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  int requests() const { return requests_.load(); }
  // True once the server is shutting down: a handler that stalls waits for this.
  bool stopping() const { return stopping_.load(); }
  // Holds the calling handler until the server stops, or at most `time`.
  void stall(std::chrono::milliseconds time) const;

 private:
  httplib::SSLServer server_;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace corvane::test
