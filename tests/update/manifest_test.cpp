/*
 * Checks read_manifest against manifests it must accept or refuse, and check_rfc3339 against
 * date-time strings. Accepted cases pin where the version and url come from. Refused cases pin how
 * each error text begins.
 */
#include <gtest/gtest.h>

#include "update/manifest.hpp"
#include "update/rfc3339.hpp"

namespace corvane::update {
namespace {

TEST(Manifest, ReadsTheReleaseForThisPlatform) {
  struct Case {
    const char* name;
    const char* json;
    const char* version;
    const char* url;
  };
  // A leading "v" is dropped (v0.3.0 reads as 0.3.0), and "name" stands in for "version".
  // linux-x86_64-appimage is chosen over linux-x86_64 whatever their order in the JSON. A
  // platforms entry wins over a top-level url. Unknown keys, notes, and a pub_date with a fraction
  // and an offset are accepted.
  const Case cases[] = {
      {"top-level url", R"({"version":"v0.3.0","url":"https://h/p","signature":"s"})", "0.3.0", "https://h/p"},
      {"name instead of version", R"({"name":"0.3.0","url":"https://h/p","signature":"s"})", "0.3.0", "https://h/p"},
      {"appimage target first",
       R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://h/b","signature":"s"},
           "linux-x86_64-appimage":{"url":"https://h/a","signature":"s"}}})", "0.3.0", "https://h/a"},
      {"lone linux-x86_64",
       R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://h/b","signature":"s"}}})", "0.3.0", "https://h/b"},
      {"platforms win over url",
       R"({"version":"0.3.0","url":"https://h/top","platforms":{"linux-x86_64":{"url":"https://h/b","signature":"s"}}})",
       "0.3.0", "https://h/b"},
      {"notes, pub_date and other keys",
       R"({"version":"0.3.0","notes":"n","pub_date":"2026-12-12T18:00:00.123+03:00","x":1,"url":"u","signature":"s"})",
       "0.3.0", "u"},
  };
  for (const auto& c : cases) {
    auto release = read_manifest(c.json);
    // ASSERT ends the loop at the first refused case, so release-> below is never reached on an
    // error.
    ASSERT_TRUE(release) << c.name << ": " << release.error();
    EXPECT_EQ(release->version, c.version) << c.name;
    EXPECT_EQ(release->url, c.url) << c.name;
    // Every case carries the signature "s", so it is checked as a constant.
    EXPECT_EQ(release->signature, "s") << c.name;
  }
}

TEST(Manifest, RefusesInvalidOnes) {
  struct Case {
    const char* json;
    const char* text;  // the failure starts with this
  };
  // In order, the cases are: missing signature, url or version; both version and name; a two-part
  // version; a numeric version; a space instead of T; February 30; no Linux platform; a platform
  // entry without signature; platforms as an array; a JSON array; truncated JSON.
  const Case cases[] = {
      {R"({"version":"0.3.0","url":"u"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"0.3.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.3.0","name":"0.3.0","url":"u","signature":"s"})", "the update manifest has both"},
      {R"({"url":"u","signature":"s"})", "the `version` field was not set"},
      {R"({"version":"0.3","url":"u","signature":"s"})", "invalid value for `version`"},
      {R"({"version":3,"url":"u","signature":"s"})", "invalid type for `version`"},
      {R"({"version":"0.3.0","pub_date":"2026-12-12 18:00:00Z","url":"u","signature":"s"})",
       "invalid value for `pub_date`: "},
      {R"({"version":"0.3.0","pub_date":"2026-02-30T00:00:00Z","url":"u","signature":"s"})",
       "invalid value for `pub_date`: "},
      {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the platform `linux-x86_64-appimage` or `linux-x86_64` was not found"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the `signature` field was not set"},
      {R"({"version":"0.3.0","platforms":[]})", "invalid value for `platforms`"},
      {"[1]", "the update manifest is not a JSON object"},
      {"{", "the update manifest is not valid JSON"},
  };
  for (const auto& c : cases) {
    auto release = read_manifest(c.json);
    ASSERT_FALSE(release) << c.json;
    // starts_with, because some texts go on with detail, such as the reason after "invalid value
    // for `pub_date`: ".
    EXPECT_TRUE(release.error().starts_with(c.text)) << c.json << " -> " << release.error();
  }
}

TEST(Rfc3339, AcceptsOnlyWholeValidDateTimes) {
  // Lowercase t and z, second 60 on February 29 of a leap year, a +14:00 offset, and a six-digit
  // fraction all pass.
  for (const char* good : {"2026-12-12T18:00:00Z", "2026-12-12t18:00:00z", "2024-02-29T23:59:60+14:00",
                           "2026-12-12T18:00:00.000001-05:30"})
    EXPECT_TRUE(check_rfc3339(good)) << good;
  // Refused: missing time or offset, February 29 of 2025, month 13, day 32, hour 24, minute 60, an
  // empty fraction, an offset without a colon, trailing text, a two-digit year, and offset hour
  // 24.
  for (const char* bad : {"", "2026-12-12", "2026-12-12T18:00:00", "2025-02-29T00:00:00Z",
                          "2026-13-01T00:00:00Z", "2026-12-32T00:00:00Z", "2026-12-12T24:00:00Z",
                          "2026-12-12T18:60:00Z", "2026-12-12T18:00:00.Z", "2026-12-12T18:00:00+0300",
                          "2026-12-12T18:00:00Zjunk", "26-12-12T18:00:00Z", "2026-12-12T18:00:00+24:00"})
    EXPECT_FALSE(check_rfc3339(bad)) << bad;
}

}  // namespace
}  // namespace corvane::update
