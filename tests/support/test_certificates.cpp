#include "support/test_certificates.hpp"

#include <cstdlib>
#include <fstream>

namespace corvane::test {

namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

std::expected<TestCertificates, std::string> make_test_certificates(const std::filesystem::path& dir) {
  TestCertificates made{dir / "ca.pem", dir / "leaf.pem", dir / "leaf.key"};
  const auto ca_key = dir / "ca.key";
  const auto request = dir / "leaf.csr";
  const auto extensions = dir / "leaf.ext";
  std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\n"
                               "basicConstraints=critical,CA:FALSE\n"
                               "keyUsage=critical,digitalSignature,keyEncipherment\n"
                               "extendedKeyUsage=serverAuth\n";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  if (!run("openssl req -x509" + ec + " -keyout " + quoted(ca_key) + " -out " +
           quoted(made.ca_cert) + " -days 2 -subj '/CN=Corvane test CA'" +
           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"))
    return std::unexpected("openssl could not make the test CA");
  if (!run("openssl req" + ec + " -keyout " + quoted(made.leaf_key) + " -out " + quoted(request) +
           " -subj '/CN=127.0.0.1'"))
    return std::unexpected("openssl could not make the leaf request");
  if (!run("openssl x509 -req -in " + quoted(request) + " -CA " + quoted(made.ca_cert) +
           " -CAkey " + quoted(ca_key) + " -CAcreateserial -days 2 -out " + quoted(made.leaf_cert) +
           " -extfile " + quoted(extensions)))
    return std::unexpected("openssl could not sign the leaf");
  return made;
}

}  // namespace corvane::test
