#pragma once
// A throwaway certificate authority and a leaf for IP 127.0.0.1, made with the
// openssl command-line tool when a test starts. Only tests trust them.

#include <expected>
#include <filesystem>
#include <string>

namespace corvane::test {

struct TestCertificates {
  std::filesystem::path ca_cert;    // PEM: what the client is told to trust
  std::filesystem::path leaf_cert;  // PEM: the server's certificate (127.0.0.1)
  std::filesystem::path leaf_key;   // PEM: its private key
};

// Writes the files into dir (which must exist); the openssl failure otherwise.
std::expected<TestCertificates, std::string> make_test_certificates(const std::filesystem::path& dir);

}  // namespace corvane::test
