/*
 * Builds the test certificates in a private temporary folder and throws if openssl fails.
 */
#include "support/test_ca.hpp"

#include <stdexcept>

namespace corvane::test {

TestCa::TestCa() {
  auto made = make_test_certificates(dir_.path());
  if (!made) throw std::runtime_error("test certificates: " + made.error());
  certificates_ = *made;
}

}  // namespace corvane::test
