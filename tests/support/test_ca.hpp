#pragma once
// The throwaway CA and 127.0.0.1 leaf of make_test_certificates, in a temporary
// folder that lives as long as this object.

#include <filesystem>

#include "core/build_config.hpp"
#include "support/temp_home.hpp"
#include "support/test_certificates.hpp"

namespace corvane::test {

class TestCa {
 public:
  TestCa();  // throws when openssl fails
  std::filesystem::path ca_file() const { return certificates_.ca_cert; }
  std::filesystem::path cert_file() const { return certificates_.leaf_cert; }
  std::filesystem::path key_file() const { return certificates_.leaf_key; }

 private:
  TempDir dir_;
  TestCertificates certificates_;
};

// Turns the test build's overrides on and trusts the CA for the test's lifetime.
class TrustTestCa {
 public:
  explicit TrustTestCa(const TestCa& ca) {
    build::test_overrides_enabled = true;
    env_.set("CORVANE_TEST_CA_FILE", ca.ca_file().string());
  }
  ~TrustTestCa() { build::test_overrides_enabled = false; }
  EnvGuard& env() { return env_; }

 private:
  EnvGuard env_;
};

}  // namespace corvane::test
