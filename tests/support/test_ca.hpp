#pragma once
// A throwaway certificate authority made with the openssl tool when the test runs,
// and a server certificate from it for 127.0.0.1. Trusted only where a test hands
// ca_file() to the client (CORVANE_TEST_CA_FILE).

#include <filesystem>

#include "support/temp_home.hpp"

namespace corvane::test {

class TestCa {
 public:
  TestCa();  // throws when openssl fails
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path cert_file() const { return dir_ / "server.pem"; }
  std::filesystem::path key_file() const { return dir_ / "server.key"; }

 private:
  TempDir dir_;
};

}  // namespace corvane::test
