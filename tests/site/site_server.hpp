#pragma once
// A loopback HTTPS community site for the tests: answers set per request target
// (path and query), served with a leaf of a throwaway CA that only the test
// process trusts. Records what was asked.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_home.hpp"
#include "support/test_certificates.hpp"

namespace httplib {
class SSLServer;
}

namespace corvane::test {

struct SiteAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before the status line
  bool endless = false;                // the body never ends
};

class SiteServer {
 public:
  // trusted: the client is pointed at this server's CA (CORVANE_TEST_CA_FILE).
  explicit SiteServer(bool trusted = true);
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Answers for a target such as "/rules"; unknown targets answer 404.
  void set(const std::string& target, SiteAnswer answer);
  void set_json(const std::string& target, const std::string& body);

  std::vector<std::string> targets() const;       // every request, in order
  std::vector<std::string> user_agents() const;

 private:
  TempDir dir_;
  TestCertificates certificates_;
  EnvGuard env_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, SiteAnswer> answers_;
  std::vector<std::string> targets_;
  std::vector<std::string> user_agents_;
};

}  // namespace corvane::test
