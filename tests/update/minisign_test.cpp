#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <vector>

#include "core/build_config.hpp"
#include "update/fixtures.hpp"
#include "update/minisign.hpp"

namespace corvane::update {
namespace {

using test::base64;
using test::MinisignKeys;
using test::SignOptions;

std::string unbase64(std::string_view text) {
  // The input length bounds the decoded length, so the buffer is large enough; it is trimmed to
  // the length written.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                    nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits on '\n' only, so a '\r' stays in its line; a trailing newline adds no empty last line
  // ("a\nb" and "a\nb\n" both give {"a", "b"}).
  for (auto lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string joined(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string text;
  // eol follows every line including the last, so lines_of(joined(x)) gives x back for '\n'.
  for (const auto& line : lines) text += line + eol;
  return text;
}

// The signature file with one of its lines changed.
std::string edit_signature(const std::string& signature, const std::function<void(std::vector<std::string>&)>& edit) {
  // Decodes the outer base64, edits the lines, then rejoins them with '\n' and encodes again.
  auto lines = lines_of(unbase64(signature));
  edit(lines);
  return base64(joined(lines));
}

// A base64 line with one decoded byte flipped.
std::string flip_in_line(const std::string& line, std::size_t at) {
  auto raw = unbase64(line);
  // Flips only the lowest bit of the decoded byte at `at`.
  raw[at] = static_cast<char>(raw[at] ^ 0x01);
  return base64(raw);
}

class Verifier : public testing::Test {
 protected:
  // One key pair serves every test in the suite.
  static void SetUpTestSuite() { keys_ = new MinisignKeys(); }
  static void TearDownTestSuite() { delete keys_; }
  static MinisignKeys* keys_;
  // Over 5000 bytes, so byte 100 below lies well inside the package.
  const std::string package_ = "#!/bin/sh\necho new launcher\n" + std::string(5000, 'x');
};
MinisignKeys* Verifier::keys_ = nullptr;

TEST_F(Verifier, GoodSignaturesPassInBothAlgorithmsAndLineEndings) {
  for (bool legacy : {false, true}) {
    // legacy false and true sign with the two algorithms the verifier accepts.
    auto signature = keys_->sign(package_, SignOptions{.legacy = legacy});
    auto ok = verify_package(keys_->public_key(), signature, package_, "0.3.0");
    EXPECT_TRUE(ok) << "legacy " << legacy << ": " << ok.error();
    // The same lines rejoined with CRLF must verify too.
    auto crlf = base64(joined(lines_of(unbase64(signature)), "\r\n"));
    EXPECT_TRUE(verify_package(keys_->public_key(), crlf, package_, "0.3.0")) << "CRLF, legacy " << legacy;
  }
}

TEST_F(Verifier, AnyFlippedByteFails) {
  for (bool legacy : {false, true}) {
    auto signature = keys_->sign(package_, SignOptions{.legacy = legacy});
    std::string changed = package_;
    changed[100] = 'y';
    struct Case {
      const char* what;
      std::string signature;
      std::string package;
    };
    const Case cases[] = {
        {"package", signature, changed},
        {"trusted comment", edit_signature(signature, [](auto& l) { l[2].back() = static_cast<char>(l[2].back() ^ 1); }), package_},
        {"signature", edit_signature(signature, [](auto& l) { l[1] = flip_in_line(l[1], 40); }), package_},
        {"global signature", edit_signature(signature, [](auto& l) { l[3] = flip_in_line(l[3], 5); }), package_},
    };
    for (const auto& c : cases) {
      auto ok = verify_package(keys_->public_key(), c.signature, c.package, "0.3.0");
      ASSERT_FALSE(ok) << c.what << ", legacy " << legacy;
      // All four tamperings give one and the same text.
      EXPECT_EQ(ok.error(), "The signature verification failed") << c.what;
    }
  }
}

TEST_F(Verifier, AnotherKeyFails) {
  MinisignKeys other;
  auto signature = keys_->sign(package_);
  auto ok = verify_package(other.public_key(), signature, package_, "0.3.0");
  ASSERT_FALSE(ok);
  // A key id that differs from the signature's is reported before any signature check.
  EXPECT_EQ(ok.error(), "The signature was created with a different key than the one provided");

  // The other key under our key id: the ids match, the signature does not hold.
  auto ours = lines_of(unbase64(keys_->public_key()));
  auto theirs = lines_of(unbase64(other.public_key()));
  auto our_raw = unbase64(ours[1]);
  auto their_raw = unbase64(theirs[1]);
  // Copies our key id into the other key's bytes 2 to 9, so the id check passes and the failure
  // must come from the signature itself.
  their_raw.replace(2, 8, our_raw.substr(2, 8));
  theirs[1] = base64(their_raw);
  ok = verify_package(base64(joined(theirs)), signature, package_, "0.3.0");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), "The signature verification failed");
}

TEST_F(Verifier, SignedVersionMustMatchTheAnnouncedOne) {
  auto with_version = keys_->sign(package_, SignOptions{.trusted_comment = "timestamp:1\tversion:0.3.0\tfile:x"});
  EXPECT_TRUE(verify_package(keys_->public_key(), with_version, package_, "0.3.0"));
  // An announced "v0.3.0" also passes, so a leading v is ignored in the comparison.
  EXPECT_TRUE(verify_package(keys_->public_key(), with_version, package_, "v0.3.0"));
  auto mismatch = verify_package(keys_->public_key(), with_version, package_, "0.2.9");
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().starts_with(
      "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.9"))
      << mismatch.error();

  auto without = keys_->sign(package_, SignOptions{.trusted_comment = "timestamp:1\tfile:x"});
  // With no version field in the trusted comment, any announced version passes, 9.9.9 here.
  EXPECT_TRUE(verify_package(keys_->public_key(), without, package_, "9.9.9"));
}

TEST_F(Verifier, MalformedInputFailsWithAText) {
  auto signature = keys_->sign(package_);
  auto lines = lines_of(unbase64(signature));
  // In order: one line short, one line extra, non-base64 text, base64 of plain text, empty, a
  // signature line cut to 20 characters, a trusted comment without its prefix, and an unknown
  // algorithm tag.
  const std::string signatures[] = {
      base64(joined({lines[0], lines[1], lines[2]})),  // three lines
      base64(joined({lines[0], lines[1], lines[2], lines[3], "extra"})),
      "garbage!",
      base64("garbage"),
      "",
      edit_signature(signature, [](auto& l) { l[1] = l[1].substr(0, 20); }),
      edit_signature(signature, [](auto& l) { l[2] = "comment: no trust"; }),
      edit_signature(signature, [](auto& l) { l[1] = base64("Xx" + unbase64(l[1]).substr(2)); }),
  };
  for (const auto& bad : signatures) {
    auto ok = verify_package(keys_->public_key(), bad, package_, "0.3.0");
    ASSERT_FALSE(ok);
    EXPECT_FALSE(ok.error().empty());
  }
  // An empty key, one that is not base64, and base64 of a short text that is no key.
  for (const char* bad_key : {"", "!!!", "dW50cnVzdGVk"})
    EXPECT_FALSE(verify_package(bad_key, signature, package_, "0.3.0"));
}

// The key built into the program (the all-zero placeholder until the community
// puts its own into config/) reads as a key and accepts no package signed by
// another key, not even a signature that claims the built-in key's id.
TEST_F(Verifier, TheBuiltInKeyAcceptsNoOtherKeysSignature) {
  const std::string built_in(build::kUpdatePublicKey);
  auto key = parse_public_key(built_in);
  ASSERT_TRUE(key) << key.error();
  // The built-in key's id: bytes 2 to 9 of its decoded second line.
  const std::string key_id = unbase64(lines_of(unbase64(built_in))[1]).substr(2, 8);
  for (bool legacy : {false, true}) {
    // Rewrites the signature's key id to the built-in one, so the id check passes and only the
    // signature check can refuse it.
    auto signature = edit_signature(keys_->sign(package_, SignOptions{.legacy = legacy}), [&](auto& l) {
      auto raw = unbase64(l[1]);
      raw.replace(2, 8, key_id);
      l[1] = base64(raw);
    });
    auto ok = verify_package(built_in, signature, package_, "0.3.0");
    ASSERT_FALSE(ok) << "legacy " << legacy;
    EXPECT_EQ(ok.error(), "The signature verification failed");
  }
}

}  // namespace
}  // namespace corvane::update
