/*
 * Tests the site request layer: site_get_json accepts only a JSON object whose ok is the boolean
 * true, and site_get_text caps the body and repairs its UTF-8. The tests also cover the rules
 * every loader shares: certificate trust, one time limit across a redirect chain, the fixed stall
 * limit, and which redirects are followed. SiteServer serves the answers set per path over TLS and
 * records targets and user agents; LoopbackServer plays a plain-http peer. site_calls lists each
 * loader with its path, so the redirect tests run the same checks on all of them through
 * SiteOutcome.
 */
#include "site/request.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/files.hpp"
#include "site/content.hpp"
#include "site/map.hpp"
#include "site/site_server.hpp"
#include "support/loopback_server.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::SiteAnswer;
using test::SiteServer;

constexpr const char* kPath = "/wiki/api/index?lang=ru";

TEST(SiteGetJson, AnswersOnlyAnObjectWhoseOkIsTrue) {
  struct Case {
    const char* name;
    SiteAnswer answer;
    const char* failure;  // nullptr: success; "" any failure text
  };
  // Every envelope that is not an object with boolean true ok gives the same site-error text.
  // Bodies that do not parse at all give a parser text, which only has to be non-empty.
  const Case cases[] = {
      {"ok true", {200, {}, R"({"ok":true,"b":1,"a":[2]})"}, nullptr},
      {"ok true, white space after", {200, {}, " {\"ok\":true}\n\t "}, nullptr},
      {"ok false", {200, {}, R"({"ok":false,"categories":[]})"}, "Сайт вернул ошибку"},
      {"ok as text", {200, {}, R"({"ok":"true"})"}, "Сайт вернул ошибку"},
      {"ok as number", {200, {}, R"({"ok":1})"}, "Сайт вернул ошибку"},
      {"no ok", {200, {}, R"({"categories":[]})"}, "Сайт вернул ошибку"},
      {"top-level array", {200, {}, R"([{"ok":true}])"}, "Сайт вернул ошибку"},
      {"null", {200, {}, "null"}, "Сайт вернул ошибку"},
      {"html", {200, {}, "<html><body>Oops</body></html>", "text/html"}, ""},
      {"text after the value", {200, {}, R"({"ok":true} x)"}, ""},
      {"empty body", {200, {}, ""}, ""},
  };
  SiteServer site;
  SiteConfig config = site.config();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.set(kPath, c.answer);
    auto value = site_get_json(config, kPath);
    if (c.failure == nullptr) {
      ASSERT_TRUE(value.has_value()) << value.error();
      // The answer keeps the whole object, with ok still in it.
      EXPECT_EQ((*value)["ok"], true);
    } else {
      ASSERT_FALSE(value.has_value());
      if (*c.failure != '\0') {
        EXPECT_EQ(value.error(), c.failure);
      }
      EXPECT_NE(value.error(), "");
    }
  }
}

TEST(SiteGetJson, SendsTheUserAgentAndTheSitePathAsItIs) {
  SiteServer site;
  site.set_json("/articles/api/view?id=7&lang=ru", R"({"ok":true})");
  ASSERT_TRUE(site_get_json(site.config(), "/articles/api/view?id=7&lang=ru"));
  // Exactly one request reaches the server, and it carries the path byte for byte, with ? and &
  // untouched.
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/articles/api/view?id=7&lang=ru"});
  EXPECT_EQ(site.user_agents(), std::vector<std::string>{"CorvaneLauncher/0.2.2"});
}

TEST(SiteGetJson, StatusFailuresNameTheAddressAndTheStatus) {
  SiteServer site;
  // A 500 fails even though its body is a valid envelope. The status is checked before the body is
  // read as JSON.
  site.set(kPath, SiteAnswer{500, {}, R"({"ok":true})"});
  auto value = site_get_json(site.config(), kPath);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), "HTTP status 500 for " + site.origin() + kPath);
  // Unknown address: the stand-in answers 404.
  value = site_get_json(site.config(), "/nothing");
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), "HTTP status 404 for " + site.origin() + "/nothing");
}

TEST(SiteGetText, ReadsTheBodyCapAndNotOneByteMore) {
  SiteServer site;
  // A limit of the test's own: 10 MiB over TLS may take longer than the site's
  // 8 s on a busy machine, and that is not what this test is about.
  SiteConfig config = site.config(std::chrono::minutes(5));
  // A body of exactly kSiteBodyLimit bytes is answered whole; one byte more makes the whole
  // request fail rather than be cut off.
  std::string exact(kSiteBodyLimit, 'a');
  site.set("/rules", SiteAnswer{200, {}, exact, "text/html"});
  auto text = site_get_text(config, site.origin() + "/rules");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(text->size(), kSiteBodyLimit);

  site.set("/rules", SiteAnswer{200, {}, exact + "b", "text/html"});
  text = site_get_text(config, site.origin() + "/rules");
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error(), "");
}

TEST(SiteGetText, ReplacesInvalidUtf8) {
  SiteServer site;
  // There are three bad sequences: a lone \xff, \xc3 followed by "(", and a truncated \xe2\x82 at
  // the end. Each becomes one U+FFFD, and the "(" after the broken lead byte is kept.
  site.set("/rules", SiteAnswer{200, {}, "a\xff" "b\xc3(c\xe2\x82", "text/html"});
  auto text = site_get_text(site.config(), site.origin() + "/rules");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "a\uFFFD" "b\uFFFD(c\uFFFD");
}

TEST(SiteGetJson, DeepNestingIsAParseFailureNotACrash) {
  SiteServer site;
  SiteConfig config = site.config();
  // The outer object is one level, so depth - 1 brackets give a total depth of exactly depth. For
  // example, nested(3) is {"ok":true,"x":[[]]}.
  auto nested = [](std::size_t depth) {
    return R"({"ok":true,"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  site.set_json(kPath, nested(kSiteJsonDepthLimit));
  auto value = site_get_json(config, kPath);
  EXPECT_TRUE(value.has_value()) << value.error();
  // One level past kSiteJsonDepthLimit is already a failure.
  site.set_json(kPath, nested(kSiteJsonDepthLimit + 1));
  EXPECT_FALSE(site_get_json(config, kPath).has_value());
  // 80,000 levels (160 KB) used to be read whole and overflowed the stack when
  // written again.
  site.set_json(kPath, nested(80'000));
  value = site_get_json(config, kPath);
  ASSERT_FALSE(value.has_value());
  // The failure text names the depth 512.
  EXPECT_NE(value.error().find("512"), std::string::npos);
  // Brackets inside strings are text, not nesting.
  site.set_json(kPath, R"({"ok":true,"s":")" + std::string(2000, '[') + R"(\""})");
  EXPECT_TRUE(site_get_json(config, kPath).has_value());
}

TEST(SiteGetJson, AnUntrustedCertificateFails) {
  SiteServer site;
  site.set_json(kPath, R"({"ok":true})");
  // Without the server's CA file only the system's roots are trusted, so the test server's
  // certificate is refused.
  auto value = site_get_json(SiteConfig{site.origin()}, kPath);  // the system's roots only
  ASSERT_FALSE(value.has_value());
  EXPECT_NE(value.error(), "");
}

TEST(SiteGetJson, OneTimeLimitCoversEveryRedirect) {
  SiteServer site;
  // Each hop answers within the limit; together they do not.
  site.set("/a", SiteAnswer{302, {{"Location", "/b"}}, "", "text/plain", 400ms});
  site.set("/b", SiteAnswer{302, {{"Location", "/c"}}, "", "text/plain", 400ms});
  site.set("/c", SiteAnswer{302, {{"Location", "/d"}}, "", "text/plain", 400ms});
  site.set_json("/d", R"({"ok":true})");
  auto started = std::chrono::steady_clock::now();
  auto value = site_get_json(site.config(1000ms), "/a");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(value.has_value());
  EXPECT_LT(took, 1500ms);
  // With time enough the same chain arrives.
  EXPECT_TRUE(site_get_json(site.config(3000ms), "/a").has_value());
}

TEST(SiteGetJson, AStalledSiteIsGivenUpAfterEightSeconds) {
  SiteServer site;
  // The answer is held back 12 s. With the built-in endpoints, failing between 7.9 s and 10 s
  // shows that the default limit of about 8 s applies.
  site.set(kPath, SiteAnswer{200, {}, R"({"ok":true})", "application/json", 12s});
  Endpoints endpoints = built_in_endpoints();
  endpoints.site_origin = site.origin();
  endpoints.ca_file = site.ca_file().string();
  auto started = std::chrono::steady_clock::now();
  auto value = site_get_json(site_config(endpoints), kPath);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(value.has_value());
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 10s);
}

// What a site request came to: whether it came back with content, and its
// failure text when it failed (nullopt: it answered, content or not).
struct SiteOutcome {
  bool content = false;
  std::optional<std::string> failure;
};

// A failure gives content false with its error text. Any success counts as content, so the map
// probe's entry corrects content for a probe that answered no address.
template <typename T>
SiteOutcome outcome_of(const std::expected<T, std::string>& result) {
  if (!result) return {false, result.error()};
  return {true, std::nullopt};
}

// Each site request of an https site.
struct SiteCall {
  const char* name;
  const char* path;
  std::function<SiteOutcome(const SiteConfig&)> run;
};

// There is one entry per loader, each with the exact path it requests, so a test can set that
// path's answer before running the loader.
std::vector<SiteCall> site_calls() {
  return {
      {"article", "/articles/api/view?id=7&lang=ru",
       [](const SiteConfig& c) { return outcome_of(load_article(c, 7)); }},
      {"wiki index", "/wiki/api/index?lang=ru", [](const SiteConfig& c) { return outcome_of(load_wiki_index(c)); }},
      {"wiki page", "/wiki/api/page?p=start&lang=ru",
       [](const SiteConfig& c) { return outcome_of(load_wiki_page(c, "start")); }},
      {"rules", "/rules", [](const SiteConfig& c) { return outcome_of(load_rules(c)); }},
      {"map probe", "/map?embed=launcher", [](const SiteConfig& c) {
         auto probed = probe_map_embed(c);
         SiteOutcome outcome = outcome_of(probed);
         // A probe that succeeds with no address, because the policy does not allow the launcher,
         // counts as no content.
         outcome.content = probed.has_value() && probed->has_value();
         return outcome;
       }},
  };
}

// What a plain-http peer would show as the site's content: an envelope for every
// JSON path and a map policy that allows the launcher.
test::HttpAnswer plain_content(const test::HttpRequestSeen&) {
  // The body carries the members every loader looks for. If a request ever reached this peer, it
  // would come back as content.
  return test::HttpAnswer{200,
                          {{"Content-Type", "application/json"},
                           {"Content-Security-Policy", "frame-ancestors corvane://localhost"}},
                          R"({"ok":true,"contentHtml":"<p>not the site</p>","categories":[],"title":"x"})"};
}

TEST(SiteRedirects, AnHttpsSiteNeverFollowsARedirectToPlainHttp) {
  std::atomic<int> plain_requests{0};
  test::LoopbackServer plain([&](const test::HttpRequestSeen& seen) {
    ++plain_requests;
    return plain_content(seen);
  });
  SiteServer site;
  const SiteConfig config = site.config();
  for (const auto& call : site_calls()) {
    SCOPED_TRACE(call.name);
    site.set(call.path, SiteAnswer{302, {{"Location", plain.origin() + call.path}}, "", "text/plain"});
    EXPECT_FALSE(call.run(config).content);
    // Also where the address only differs in its scheme.
    site.set(call.path, SiteAnswer{302, {{"Location", "http://127.0.0.1:" + std::to_string(plain.port()) + "/"}},
                                   "", "text/plain"});
    EXPECT_FALSE(call.run(config).content);
  }
  // A count of zero shows that each redirect to plain http was refused before any connection to
  // the peer.
  EXPECT_EQ(plain_requests.load(), 0);

  site.set(kPath, SiteAnswer{302, {{"Location", plain.origin() + kPath}}, "", "text/plain"});
  auto refused = site_get_json(config, kPath);
  ASSERT_FALSE(refused.has_value());
  // The refusal text mentions https, so it can be told apart from a network failure.
  EXPECT_NE(refused.error().find("https"), std::string::npos) << refused.error();
}

TEST(SiteRedirects, RedirectsOnHttpsAndWithinAPlainTestSiteAreFollowed) {
  SiteServer site;
  SiteServer other;
  // Both sites' certificates are trusted.
  test::TempDir dir;
  const auto bundle = dir / "bundle.pem";
  // The two CA files are joined into one bundle, so one config trusts both servers.
  ASSERT_TRUE(write_file_in_place(bundle, read_file(site.ca_file()).value() + read_file(other.ca_file()).value()));
  const SiteConfig config{.origin = site.origin(), .ca_file = bundle.string()};

  for (const auto& call : site_calls()) {
    SCOPED_TRACE(call.name);
    // Another https host (another origin): the site sent the player there.
    site.set(call.path, SiteAnswer{302, {{"Location", other.origin() + "/moved"}}, "", "text/plain"});
    other.set("/moved", SiteAnswer{200,
                                   {{"Content-Security-Policy", "frame-ancestors corvane://localhost"}},
                                   R"({"ok":true,"contentHtml":"","categories":[],"title":"x"})"});
    EXPECT_TRUE(call.run(config).content);
  }

  // The test build's plain loopback site keeps http.
  test::LoopbackServer plain([&](const test::HttpRequestSeen& seen) {
    // Every target except /moved redirects there, so each loader follows one http-to-http redirect
    // within the same plain site.
    if (seen.target != "/moved") return test::HttpAnswer{302, {{"Location", "/moved"}}, ""};
    return plain_content(seen);
  });
  for (const auto& call : site_calls()) {
    SCOPED_TRACE(call.name);
    EXPECT_TRUE(call.run(SiteConfig{plain.origin()}).content);
  }
}

// A site that keeps redirecting (to the same address, or round a cycle) is a
// failure of every request, never an empty answer.
TEST(SiteRedirects, ALoopOnTheSiteFailsEveryRequest) {
  SiteServer site;
  const SiteConfig config = site.config();
  for (const auto& call : site_calls()) {
    SCOPED_TRACE(call.name);
    // A path that redirects to itself fails with the text of the ten-redirect limit instead of
    // answering an empty value.
    site.set(call.path, SiteAnswer{302, {{"Location", call.path}}, "", "text/plain"});
    auto failure = call.run(config).failure;
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "Maximum (10) redirects followed");

    // A 301 to /elsewhere and a 307 back to the full address form a two-step cycle, which hits the
    // same limit.
    site.set(call.path, SiteAnswer{301, {{"Location", "/elsewhere"}}, "", "text/plain"});
    site.set("/elsewhere", SiteAnswer{307, {{"Location", site.origin() + call.path}}, "", "text/plain"});
    failure = call.run(config).failure;
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "Maximum (10) redirects followed");
  }
}

}  // namespace
}  // namespace corvane
