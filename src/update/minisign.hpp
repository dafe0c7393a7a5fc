#pragma once
// minisign public keys and signatures, and the check of a package against them
// (Ed25519 over the bytes, or over their BLAKE2b-512 digest).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over the digest; "Ed": over the bytes
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// base64 of a public-key file (comment line and key line).
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);

// base64 of a signature file (four lines, LF or CRLF).
std::expected<Signature, std::string> parse_signature(std::string_view base64_file);

// The key ids match, the signature holds over the bytes and the global signature
// over the signature and its trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view bytes);

// The trusted comment's "version:" field, when it has one.
std::optional<std::string> signed_version(const Signature& signature);

// All of the above for a release: the package must be signed with the key and, when
// the signature names a version, for the announced one.
std::expected<void, std::string> verify_package(std::string_view public_key_base64,
                                                std::string_view signature_base64,
                                                std::string_view bytes,
                                                std::string_view announced_version);

}  // namespace corvane::update
