/*
 * Checks minisign signatures with libsodium. The base64 text of a key file and of a signature file
 * is decoded, split into lines, and cut into fixed-size fields. verify compares the key ids, then
 * checks the Ed25519 signature over the raw bytes or over their unkeyed BLAKE2b digest, then
 * checks the global signature over the signature plus its trusted comment. verify_package runs
 * these steps in order and finally compares a version found in the trusted comment with the
 * announced one.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/text.hpp"
#include "core/try.hpp"
#include "update/version.hpp"

namespace corvane::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kVerificationFailed = "The signature verification failed";

// The buffer holds three bytes per four characters plus three spare, so 8 characters get 9 bytes,
// and it is cut to the decoded length. The whole input must be consumed: no characters are
// ignored, so trailing whitespace fails.
std::expected<std::string, std::string> base64_decode(std::string_view text, std::string_view what) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected("invalid base64 in the " + std::string(what));
  out.resize(length);
  return out;
}

// Copies exactly N bytes; each caller passes a view whose length the size check before it has
// already fixed.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::string_view bytes) {
  std::memcpy(target.data(), bytes.data(), N);
}

// sodium_init runs once per process through the static; a failure is remembered, and every later
// call reports it.
bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool ed25519_holds(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                   const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  auto file = CORVANE_TRY(base64_decode(base64_file, "public key"));
  auto lines = split_lines(file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected("the public key is not a minisign public-key file");
  auto raw = CORVANE_TRY(base64_decode(lines[1], "public key"));
  // 42 bytes are two algorithm letters, the 8-byte key id and the 32-byte key, matching the
  // offsets below.
  if (raw.size() != 42 || raw.substr(0, 2) != "Ed")
    return std::unexpected("the public key is not an Ed25519 minisign key");
  PublicKey key;
  copy_into(key.key_id, std::string_view(raw).substr(2, 8));
  copy_into(key.key, std::string_view(raw).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_file) {
  auto file = CORVANE_TRY(base64_decode(base64_file, "signature"));
  auto lines = split_lines(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected("the signature is not a minisign signature file");
  auto raw = CORVANE_TRY(base64_decode(lines[1], "signature"));
  // 74 bytes are two algorithm letters, the 8-byte key id and the 64-byte signature.
  if (raw.size() != 74) return std::unexpected("the signature line has the wrong length");
  Signature sig;
  auto algorithm = raw.substr(0, 2);
  if (algorithm == "ED")
    sig.prehashed = true;
  else if (algorithm != "Ed")
    return std::unexpected("unsupported signature algorithm");
  copy_into(sig.key_id, std::string_view(raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(raw).substr(10, 64));
  // The trusted comment is kept without its prefix, because the global signature covers exactly
  // that text.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = CORVANE_TRY(base64_decode(lines[3], "global signature"));
  if (global.size() != 64) return std::unexpected("the global signature has the wrong length");
  copy_into(sig.global_signature, global);
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view bytes) {
  if (!ensure_sodium()) return std::unexpected("the signature library could not be initialised");
  // The key ids are compared before any signature check, so a package signed with another key gets
  // its own message.
  if (key.key_id != signature.key_id)
    return std::unexpected("The signature was created with a different key than the one provided");
  bool holds = false;
  // The digest is the 64-byte unkeyed BLAKE2b of the whole package, and the Ed25519 check runs
  // over those 64 bytes.
  if (signature.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    holds = ed25519_holds(signature.signature,
                          std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                          key);
  } else {
    holds = ed25519_holds(signature.signature, bytes, key);
  }
  if (!holds) return std::unexpected(std::string(kVerificationFailed));
  // The global message is the 64 signature bytes followed by the trusted comment, so changing the
  // comment, for example its version field, breaks this check.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_holds(signature.global_signature, global, key))
    return std::unexpected(std::string(kVerificationFailed));
  return {};
}

std::optional<std::string> signed_version(const Signature& signature) {
  std::string_view rest = signature.trusted_comment;
  // Fields are tab-separated, and the first one starting with "version:" wins, so
  // "file:x\tversion:1.2.0" gives "1.2.0".
  for (;;) {
    auto tab = rest.find('\t');
    auto field = rest.substr(0, tab);
    if (field.starts_with("version:")) return std::string(field.substr(8));
    if (tab == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(tab + 1);
  }
}

std::expected<void, std::string> verify_package(std::string_view public_key_base64,
                                                std::string_view signature_base64,
                                                std::string_view bytes,
                                                std::string_view announced_version) {
  auto key = CORVANE_TRY(parse_public_key(public_key_base64));
  auto signature = CORVANE_TRY(parse_signature(signature_base64));
  CORVANE_TRY(verify(key, signature, bytes));
  auto signed_for = signed_version(signature);
  // A trusted comment that names no version leaves the key and signature checks as the only
  // requirement.
  if (!signed_for) return {};
  auto a = parse_semver(strip_v(*signed_for));
  auto b = parse_semver(strip_v(announced_version));
  // When both sides parse as semantic versions after strip_v, they are compared as versions, so
  // "v1.2.0" matches "1.2.0"; otherwise the texts must be equal byte for byte.
  bool same = a && b ? compare(*a, *b) == 0 : *signed_for == announced_version;
  if (!same)
    return std::unexpected("The update was signed for version " + *signed_for +
                           " but the update endpoint announced version " +
                           std::string(announced_version) +
                           ". The update response may have been tampered with.");
  return {};
}

}  // namespace corvane::update
