#pragma once
// A loopback HTTPS community site for the tests: answers set per request target
// (path and query), served with a leaf of a throwaway CA that only the test
// process trusts. Records what was asked.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "site/request.hpp"
#include "support/https_server.hpp"
#include "support/test_ca.hpp"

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
  SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  std::string origin() const { return server_->origin(); }
  std::filesystem::path ca_file() const { return ca_.ca_file(); }
  // What a client of this site is given: its origin and its CA.
  SiteConfig config(std::chrono::milliseconds time_limit = SiteConfig{}.time_limit) const {
    return SiteConfig{.origin = origin(), .time_limit = time_limit, .ca_file = ca_file().string()};
  }
  int port() const { return server_->port(); }

  // Answers for a target such as "/rules"; unknown targets answer 404.
  void set(const std::string& target, SiteAnswer answer);
  void set_json(const std::string& target, const std::string& body);

  std::vector<std::string> targets() const;       // every request, in order
  std::vector<std::string> user_agents() const;

 private:
  void answer(const httplib::Request& request, httplib::Response& response);

  TestCa ca_;
  mutable std::mutex mutex_;
  std::map<std::string, SiteAnswer> answers_;
  std::vector<std::string> targets_;
  std::vector<std::string> user_agents_;
  std::unique_ptr<HttpsServer> server_;  // last: it stops before the answers go
};

}  // namespace corvane::test
