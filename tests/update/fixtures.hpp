#pragma once
// Update fixtures made when the test runs: minisign keys and signatures from the
// real minisign tool, and tar.gz packages.

#include <string>
#include <string_view>
#include <vector>

#include "support/temp_home.hpp"

namespace corvane::test {

std::string base64(std::string_view bytes);

struct SignOptions {
  bool legacy = false;  // "Ed" over the bytes instead of "ED" over their digest
  std::string trusted_comment = "timestamp:1765500000\tfile:corvane.AppImage";
};

// A key pair without a password.
class MinisignKeys {
 public:
  MinisignKeys();  // throws when minisign fails
  // base64 of the public-key file, as the launcher's key setting holds it.
  std::string public_key() const;
  // base64 of the signature file for `bytes`.
  std::string sign(std::string_view bytes, const SignOptions& options = {}) const;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

struct TarEntry {
  enum class Kind { file, symlink, hardlink } kind = Kind::file;
  std::string name;
  std::string data;    // file content
  std::string target;  // link target
  unsigned mode = 0644;
};

std::string tar_gz(const std::vector<TarEntry>& entries);

}  // namespace corvane::test
