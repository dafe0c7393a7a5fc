#include "support/test_ca.hpp"

#include <stdexcept>

#include "support/run_program.hpp"

namespace corvane::test {

TestCa::TestCa() {
  auto p = [this](const char* name) { return (dir_ / name).string(); };
  write_text(dir_ / "leaf.ext",
             "basicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=IP:127.0.0.1\n");
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
       "/CN=Corvane test CA", "-keyout", p("ca.key"), "-out", p("ca.pem")},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
       p("server.key"), "-out", p("server.csr")},
      {"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
       "-CAcreateserial", "-days", "2", "-extfile", p("leaf.ext"), "-out", p("server.pem")},
  };
  for (const auto& step : steps)
    if (run_program(step) != 0) throw std::runtime_error("openssl failed: " + step[1]);
}

}  // namespace corvane::test
