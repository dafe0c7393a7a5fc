/*
 * Tests the page shown when loading fails: its title, heading and failure text must appear only as
 * escaped text, under a policy of default-src 'none', with fixed colours and a Russian language
 * tag.
 */
#include "shell/failure_page.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Returns the text between the first open and the next close after it; "<missing>" marks an absent
// open tag so it cannot be confused with empty text, and a missing close makes the npos length
// take the rest.
std::string between(const std::string& page, const std::string& open, const std::string& close) {
  auto start = page.find(open);
  if (start == std::string::npos) return "<missing>";
  start += open.size();
  return page.substr(start, page.find(close, start) - start);
}

TEST(LoadFailurePage, TheFailureTextIsShownAsTextOnly) {
  struct Case {
    const char* failure;
    const char* shown;
  };
  // Each of < > & " ' is escaped, an existing entity is escaped again, a byte that is not valid
  // UTF-8 becomes the sequence shown, and empty text stays empty.
  const Case cases[] = {
      {"Could not connect to 127.0.0.1: Connection refused", "Could not connect to 127.0.0.1: Connection refused"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"</p></main><img src=x onerror=alert(1)>", "&lt;/p&gt;&lt;/main&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"a & b \"c\" 'd'", "a &amp; b &quot;c&quot; &#39;d&#39;"},
      {"&amp;", "&amp;amp;"},
      {"сертификат \xff недействителен", "сертификат \xEF\xBF\xBD недействителен"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string page = load_failure_page("Не удалось открыть карту", c.failure);
    EXPECT_EQ(between(page, "<p>", "</p>"), c.shown) << c.failure;
    EXPECT_EQ(between(page, "<h1>", "</h1>"), "Не удалось открыть карту");
    // No "<script" can survive anywhere, since every escaped < becomes &lt;.
    EXPECT_EQ(page.find("<script"), std::string::npos) << c.failure;
  }
}

TEST(LoadFailurePage, NothingActiveAndThePageColours) {
  std::string page = load_failure_page("<b>", "x");
  // The title gets the same escaping as the failure text.
  EXPECT_EQ(between(page, "<title>", "</title>"), "&lt;b&gt;");
  EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'unsafe-inline'\""), std::string::npos);
  EXPECT_NE(page.find("background:#140b0d"), std::string::npos);
  EXPECT_NE(page.find("color:#ece2d6"), std::string::npos);
  EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
}

}  // namespace
}  // namespace corvane
