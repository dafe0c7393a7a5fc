/*
 * Runs the openssl tool three times to build a short-lived chain. First comes a self-signed CA
 * with its own P-256 key. Then a new P-256 key and a signing request for 127.0.0.1. Last, the CA
 * signs that request using the extension file written at the start. Each step that exits nonzero
 * ends the function with its own error text. Helper files such as ca.key, leaf.csr and leaf.ext
 * stay in dir beside the three returned paths.
 */
#include "support/test_certificates.hpp"

#include <fstream>
#include <vector>

#include "support/run_program.hpp"

namespace corvane::test {

std::expected<TestCertificates, std::string> make_test_certificates(const std::filesystem::path& dir) {
  TestCertificates made{dir / "ca.pem", dir / "leaf.pem", dir / "leaf.key"};
  const auto ca_key = dir / "ca.key";
  const auto request = dir / "leaf.csr";
  const auto extensions = dir / "leaf.ext";
  std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\n"
                               "basicConstraints=critical,CA:FALSE\n"
                               "keyUsage=critical,digitalSignature,keyEncipherment\n"
                               "extendedKeyUsage=serverAuth\n";
  // Shared by both req calls; -nodes leaves the private keys unencrypted, so no passphrase prompt
  // stops the run.
  const std::vector<std::string> new_ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                                "-nodes"};
  auto openssl = [](std::vector<std::string> head, const std::vector<std::string>& key,
                    std::vector<std::string> tail) {
    head.insert(head.begin(), "openssl");
    head.insert(head.end(), key.begin(), key.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return run_program(head) == 0;
  };
  if (!openssl({"req", "-x509"}, new_ec_key,
               {"-keyout", ca_key, "-out", made.ca_cert, "-days", "2", "-subj", "/CN=Corvane test CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}))
    return std::unexpected("openssl could not make the test CA");
  if (!openssl({"req"}, new_ec_key, {"-keyout", made.leaf_key, "-out", request, "-subj", "/CN=127.0.0.1"}))
    return std::unexpected("openssl could not make the leaf request");
  // x509 -req takes no key options, hence the empty middle list.
  if (!openssl({"x509", "-req"}, {},
               {"-in", request, "-CA", made.ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-days", "2", "-out",
                made.leaf_cert, "-extfile", extensions}))
    return std::unexpected("openssl could not sign the leaf");
  return made;
}

}  // namespace corvane::test
