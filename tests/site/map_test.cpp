#include "site/map.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "site/site_server.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::SiteAnswer;
using test::SiteServer;

const std::string kProbe = "/map?embed=launcher";

TEST(MapProbe, ReadsTheFirstPolicyHeaderOnly) {
  SiteServer site;
  SiteConfig config = site.config();
  // When the embed is allowed, the answer is the very address that was probed: the origin plus the
  // probe path.
  const std::string address = site.origin() + kProbe;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool allowed;
  };
  // Matching is case-insensitive for the header name but not for the directive name. "*" alone and
  // the http form alone both count as refusals.
  const Case cases[] = {
      // The web view checks the scheme form only: the http form alone is a refusal.
      {"http form among others",
       {{"Content-Security-Policy", "default-src 'self'; frame-ancestors 'self' http://corvane.localhost"}},
       false},
      {"http form beside the scheme form",
       {{"Content-Security-Policy", "frame-ancestors http://corvane.localhost corvane://localhost"}},
       true},
      {"scheme form, lower-case header name", {{"content-security-policy", "frame-ancestors corvane://localhost"}}, true},
      {"star only", {{"Content-Security-Policy", "frame-ancestors *"}}, false},
      {"directive in capitals", {{"Content-Security-Policy", "FRAME-ANCESTORS corvane://localhost"}}, false},
      {"no header", {}, false},
      {"report-only does not count", {{"Content-Security-Policy-Report-Only", "frame-ancestors corvane://localhost"}}, false},
      {"the second header is not read",
       {{"Content-Security-Policy", "frame-ancestors 'self'"},
        {"Content-Security-Policy", "frame-ancestors corvane://localhost"}},
       false},
      {"the first header counts",
       {{"Content-Security-Policy", "frame-ancestors corvane://localhost"},
        {"Content-Security-Policy", "frame-ancestors 'none'"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.set(kProbe, SiteAnswer{200, c.headers, "<html></html>", "text/html"});
    auto answer = probe_map_embed(config);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The outer expected holds whether the request worked; the inner optional holds whether
    // embedding is allowed.
    EXPECT_EQ(answer->has_value(), c.allowed);
    if (c.allowed) {
      EXPECT_EQ(**answer, address);
    }
  }
}

TEST(MapProbe, RefusalStatusFails) {
  SiteServer site;
  site.set(kProbe, SiteAnswer{403, {{"Content-Security-Policy", "frame-ancestors corvane://localhost"}}, "no"});
  auto answer = probe_map_embed(site.config());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "HTTP status 403 for " + site.origin() + kProbe);
}

TEST(MapProbe, AnEndlessBodyIsNotRead) {
  SiteServer site;
  site.set(kProbe, SiteAnswer{200, {{"Content-Security-Policy", "frame-ancestors corvane://localhost"}}, "",
                              "text/html", 0ms, /*endless=*/true});
  auto started = std::chrono::steady_clock::now();
  auto answer = probe_map_embed(site.config());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->has_value());
}

TEST(MapWindow, TheWindowKeepsToTheSiteAndOpensOnlyWhatThePlayerChose) {
  std::vector<std::string> opened;
  auto window = map_window(SiteConfig{"https://map.example"}, ".a, #b",
                           [&](const std::string& url) { opened.push_back(url); });
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->label, "site-map");
  EXPECT_EQ(window->title, "Corvane: карта");
  EXPECT_EQ(window->url, "https://map.example/map");
  EXPECT_EQ(std::pair(window->width, window->height), std::pair(1240, 820));
  EXPECT_EQ(std::pair(window->min_width, window->min_height), std::pair(800, 600));
  // The selector list ".a, #b" is put into the init script as a single CSS rule that hides both.
  EXPECT_NE(window->init_script.find(".a, #b { display: none !important; }"), std::string::npos);
  EXPECT_EQ(window->load_failed_heading, "Не удалось открыть карту");

  // Each navigation is {address, flag, flag}. Only an address of the site's own origin returns
  // true and stays in the window; every other address returns false.
  auto& go = window->on_navigation;
  EXPECT_TRUE(go({"https://map.example/map?x=1", false, false}));
  EXPECT_FALSE(go({"https://elsewhere.example/", false, false}));  // a script's: nothing opens
  EXPECT_FALSE(go({"https://elsewhere.example/", true, false}));
  EXPECT_TRUE(opened.empty());
  // An outside address is passed to the opener only when the third flag is set. http on the same
  // host is a different origin and is passed on, while mailto is dropped even with both flags set.
  EXPECT_FALSE(go({"https://elsewhere.example/a", false, true}));
  EXPECT_FALSE(go({"http://map.example/b", true, true}));
  EXPECT_FALSE(go({"mailto:a@map.example", false, true}));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://elsewhere.example/a", "http://map.example/b"}));
}

TEST(MapWindow, AnAddressThatDoesNotParseGivesNoWindow) {
  // An empty origin and one containing a space both fail to parse. No window is built, and the
  // empty opener is never called.
  EXPECT_FALSE(map_window(SiteConfig{""}, "", {}).has_value());
  EXPECT_FALSE(map_window(SiteConfig{"https://exa mple.org"}, "", {}).has_value());
}

TEST(MapStyleScript, SelectorsCannotLeaveTheString) {
  // A selector holding a quote, a parenthesis and closing tags must not produce a script
  // containing "</". So it cannot end a surrounding style or script element.
  std::string script = map_style_script("a'); alert(1); (' </style></script>");
  EXPECT_EQ(script.find("</"), std::string::npos);
}

}  // namespace
}  // namespace corvane
