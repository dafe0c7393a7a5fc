/*
 * Table-driven tests of three URL checks. is_http_url is a case-sensitive prefix test.
 * navigation_guard sorts an address into allow, open_outside or stop against one site host.
 * csp_allows_origins looks for a frame-ancestors directive that names one of the given origins.
 * Each failing case prints its input.
 */
#include "site/url.hpp"

#include <gtest/gtest.h>

#include "site/map.hpp"

namespace corvane {
namespace {

TEST(IsHttpUrl, ComparesTheFirstBytesOnly) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"https://example.org/a", true},
      {"http://example.org", true},
      {"http://", true},
      {"https://", true},
      {"HTTPS://example.org", false},
      {"HTTP://example.org", false},
      {" https://example.org", false},
      {"https:/example.org", false},
      {"http:/", false},
      {"http:", false},
      {"", false},
      {"mailto:a@b.c", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_http_url(c.text), c.expected) << c.text;
}

TEST(NavigationGuard, KeepsTheSiteAndInnerDocumentsAndSendsWebAddressesOut) {
  using V = NavigationVerdict;
  struct Case {
    const char* address;
    V expected;
  };
  // Only https on exactly the site host stays in; http there, other hosts, host suffixes, a host
  // in the query and a host as userinfo open outside. about:, data: and blob: stay in, and every
  // other scheme or an empty address stops.
  const Case cases[] = {
      {"https://map.example/map", V::allow},
      {"https://map.example:8443/tiles/1.png", V::allow},  // the port is not compared
      {"https://map.example", V::allow},
      {"http://map.example/map", V::open_outside},
      {"https://other.example/", V::open_outside},
      {"https://map.example.evil.org/", V::open_outside},
      {"https://evil.org/?map.example", V::open_outside},
      {"https://map.example@evil.org/", V::open_outside},
      {"about:blank", V::allow},
      {"about:srcdoc", V::allow},
      {"data:text/html,<p>x</p>", V::allow},
      {"blob:https://map.example/6f1c", V::allow},
      {"mailto:someone@map.example", V::stop},
      {"javascript:alert(1)", V::stop},
      {"file:///etc/passwd", V::stop},
      {"corvane://localhost/index.html", V::stop},
      {"ftp://map.example/", V::stop},
      {"", V::stop},
  };
  for (const auto& c : cases)
    EXPECT_EQ(navigation_guard(c.address, "map.example"), c.expected) << c.address;
}

TEST(CspScan, OnlyAFrameAncestorsDirectiveNamingOurOriginCounts) {
  const std::vector<std::string_view> ours{"corvane://localhost", "http://corvane.localhost"};
  struct Case {
    const char* policy;
    bool expected;
  };
  // Tabs and newlines separate tokens like spaces do. The directive name is case-sensitive, each
  // directive is checked so a later one counts after 'none', and a source must equal an origin
  // exactly: no trailing slash, other scheme or bare scheme.
  const Case cases[] = {
      {"default-src 'self'; frame-ancestors 'self' http://corvane.localhost", true},
      {"frame-ancestors corvane://localhost", true},
      {"frame-ancestors\tcorvane://localhost\n", true},
      {"  frame-ancestors   'self'    corvane://localhost  ;", true},
      {"frame-ancestors 'none'; frame-ancestors corvane://localhost", true},  // a later one counts
      {"frame-ancestors *", false},
      {"frame-ancestors 'self'", false},
      {"frame-ancestors corvane:", false},
      {"frame-ancestors corvane://localhost/", false},
      {"frame-ancestors https://corvane.localhost", false},
      {"Frame-Ancestors corvane://localhost", false},
      {"default-src corvane://localhost", false},
      {"corvane://localhost frame-ancestors", false},
      {"frame-ancestors", false},
      {"", false},
      {";;;", false},
  };
  for (const auto& c : cases) EXPECT_EQ(csp_allows_origins(c.policy, ours), c.expected) << c.policy;
}

}  // namespace
}  // namespace corvane
