/*
 * Checks parse_semver, which accepts only strict MAJOR.MINOR.PATCH with optional pre-release and
 * build parts. It also checks compare, which orders by Semantic Versioning precedence, and
 * strip_v, which drops leading lower-case v's only.
 */
#include <gtest/gtest.h>

#include "update/version.hpp"

namespace corvane::update {
namespace {

TEST(SemVer, OrdersByPrecedence) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  // Fields compare as numbers (0.2.10 above 0.2.2), and a pre-release ranks below its release. A
  // shorter pre-release ranks below a longer one with the same start, numeric identifiers rank
  // below alphanumeric ones, and numeric identifiers compare as numbers (9 below 10).
  const Case cases[] = {
      {"0.2.2", "0.3.0"},         {"0.2.2", "0.2.10"},          {"0.9.9", "1.0.0"},
      {"0.2.3-rc.1", "0.2.3"},    {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},                   {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},    {"1.0.0-9", "1.0.0-10"},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.lower), b = parse_semver(c.higher);
    ASSERT_TRUE(a && b) << c.lower << " " << c.higher;
    EXPECT_LT(compare(*a, *b), 0) << c.lower << " < " << c.higher;
    EXPECT_GT(compare(*b, *a), 0) << c.higher << " > " << c.lower;
  }
  // Build metadata takes no part in the order.
  EXPECT_EQ(compare(*parse_semver("1.2.3+build.7"), *parse_semver("1.2.3")), 0);
}

TEST(SemVer, RefusesWhatIsNotStrict) {
  // Refused: the wrong number of fields, leading zeros, empty pre-release or build parts or
  // identifiers, an underscore, surrounding spaces, a "v" prefix, a negative field, and a field
  // too large for its number type.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                           "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "v1.2.3",
                           "1.2.-3", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
}

TEST(SemVer, LeadingVsAreDropped) {
  EXPECT_EQ(strip_v("vv0.3.0"), "0.3.0");
  EXPECT_EQ(strip_v("0.3.0"), "0.3.0");
  // Only lower-case "v" is stripped; "V" stays.
  EXPECT_EQ(strip_v("V0.3.0"), "V0.3.0");
}

}  // namespace
}  // namespace corvane::update
