#pragma once
// A loopback HTTPS update site for tests: the manifest and a package, both
// replaceable, behind a throwaway CA that the tests hand to the HTTP client.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/build_config.hpp"
#include "support/https_server.hpp"
#include "update/fixtures.hpp"

namespace corvane::test {

class UpdateSite {
 public:
  // One answer: status, body, extra headers; stall_seconds holds the answer back;
  // a byte_gap sends the body one byte at a time with that pause before each.
  struct Reply {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    int stall_seconds = 0;
    std::chrono::milliseconds byte_gap{0};
    bool chunked = false;  // with a byte_gap: no Content-Length, chunked encoding
  };

  UpdateSite(const TestCa& ca);

  std::string origin() const { return server_->origin(); }
  std::string endpoint() const { return origin() + "/launcher/latest.json"; }
  std::string package_url() const { return origin() + "/files/Corvane.AppImage"; }
  int requests() const { return server_->requests(); }
  // Headers of the last request to a path.
  std::map<std::string, std::string> last_headers(const std::string& path) const;

  void set(const std::string& path, Reply reply);
  // The manifest for `version`, pointing at the package with `signature`.
  static std::string manifest(const std::string& version, const std::string& url, const std::string& signature);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, std::map<std::string, std::string>> seen_;
  std::unique_ptr<HttpsServer> server_;
};

// A test suite with one CA and one key pair for all its cases (both are slow to make).
class SignedSiteSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TestCa();
    keys_ = new MinisignKeys();
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete keys_;
  }
  static inline TestCa* ca_ = nullptr;
  static inline MinisignKeys* keys_ = nullptr;
};

}  // namespace corvane::test
