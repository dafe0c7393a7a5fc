#pragma once
// The throwaway CA and 127.0.0.1 leaf of make_test_certificates, in a temporary
// folder that lives as long as this object.

#include <filesystem>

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

}  // namespace corvane::test
