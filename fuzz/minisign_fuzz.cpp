// Feeds hostile key and signature files to the minisign readers and the check.
//
// Input: 1 byte that chooses the reader and whether the rest is the base64 text
// itself or the file's bytes (then encoded here, so that the line structure is
// what gets explored), then the rest.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/minisign.hpp"

namespace {

std::string encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// A key file whose id matches signatures that carry the id "CORVANE!".
const std::string kKey = encode("untrusted comment: k\nRWRDT1JWQU5FIUhlbGxvV29ybGRIZWxsb1dvcmxkSGVsbG9Xb3JsZEhl\n");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text = (data[0] & 1) ? encode(rest) : std::string(rest);
  if (data[0] & 2) {
    (void)corvane::update::parse_public_key(text);
    return 0;
  }
  if (auto signature = corvane::update::parse_signature(text)) {
    (void)corvane::update::signed_version(*signature);
    (void)corvane::update::verify_package(kKey, text, "package", "0.3.0");
  }
  return 0;
}
