/*
 * Checks that parse_http_date accepts the three HTTP date forms, with surrounding spaces and tabs,
 * and returns seconds since 1970. It rejects any text whose weekday, time, calendar date, zone,
 * case, padding or trailing character is off.
 */
#include "core/http_date.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(HttpDate, ThreeFormsStrictlyChecked) {
  const std::int64_t t1994 = 784111777;  // 1994-11-06 08:49:37 UTC
  struct Case {
    std::string text;
    // An empty value means the text must be rejected.
    std::optional<std::int64_t> value;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", t1994},
      {"  Sun, 06 Nov 1994 08:49:37 GMT\t", t1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", t1994},
      {"Sun Nov  6 08:49:37 1994", t1994},
      {"Sun Nov 06 08:49:37 1994", t1994},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},  // 2000
      {"Thursday, 29-Feb-24 12:00:00 GMT", 1709208000},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Mon, 06 Nov 1994 08:49:37 GMT", std::nullopt},  // wrong weekday
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Thu, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT\xC2\xA0", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
  };
  // The two-digit years 70 and 00 land on 1970 and 2000, so 01-Jan-00 gives 946684800, while any
  // date before 1970 fails.
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace corvane
