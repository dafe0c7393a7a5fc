/*
 * Drives the site commands through a command harness against a local TLS site server, checking
 * each command's answer code, message, value and value text, and the calls recorded by the
 * harness's shell. The fixture points the harness endpoints at the server's origin and CA file and
 * then registers the site commands. Each test sets per-path answers on the server first and then
 * calls a command by name. Some tests also check the server's recorded targets, so a refusal can
 * be told apart from a failed request.
 */
#include "site/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/paths.hpp"
#include "site/site_server.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;
using test::SiteAnswer;
using test::SiteServer;

class SiteCommands : public ::testing::Test {
 protected:
  test::TempHome home;
  SiteServer site;
  test::Harness h{test::sample_catalog()};

  // Members are built before SetUp runs, so the server's origin and CA file already exist when the
  // endpoints are pointed at them.
  void SetUp() override {
    h.endpoints().site_origin = site.origin();
    h.endpoints().ca_file = site.ca_file().string();
    register_site_commands(h.table());
  }
};

TEST_F(SiteCommands, OpenUrlRefusesAnythingButWebAddressesBeforeTheOpener) {
  // An upper-case scheme, a leading space, a single slash and empty text each give bad_url. The
  // shell's empty call list checked after the loop shows the opener was never reached for any of
  // them.
  for (const char* url : {"HTTPS://example.org", " https://example.org", "mailto:a@b.c", "file:///etc",
                          "javascript:alert(1)", "https:/x", ""}) {
    Answer answer = h.call("open_url", {{"url", url}});
    EXPECT_EQ(answer.code(), "bad_url") << url;
    EXPECT_EQ(answer.message(), "Такую ссылку открыть нельзя");
  }
  EXPECT_TRUE(h.shell().calls().empty());
}

TEST_F(SiteCommands, OpenUrlHandsTheTextOverUnchangedWithinTheCall) {
  // A zero wait: the answer is there when the dispatcher returns.
  Answer answer = h.call("open_url", {{"url", "http://"}}, 0ms);
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(h.shell().calls(), std::vector<std::string>{"open_external:http://"});

  // Setting open_error makes the shell's opener fail. The command answers open_failed and passes
  // that text through unchanged as the message.
  h.shell().open_error = "no handler for https";
  answer = h.call("open_url", {{"url", "https://x.org/a b?q=1#f"}}, 0ms);
  EXPECT_EQ(answer.code(), "open_failed");
  EXPECT_EQ(answer.message(), "no handler for https");
}

TEST_F(SiteCommands, UnreadableArgumentsAreRefusedWithoutARequest) {
  // 4294967296 is 2^32, one past the largest id loaded in the content tests. Negatives, fractions,
  // numeric strings and null are refused in the same way, all before any request.
  const json refused[] = {json::object(), {{"id", -1}}, {{"id", 2.5}}, {{"id", 4294967296}},
                          {{"id", "7"}}, {{"id", nullptr}}};
  for (const auto& args : refused) EXPECT_EQ(h.call("fetch_article", args).kind, Answer::Kind::refused) << args;
  EXPECT_EQ(h.call("fetch_wiki_page", {{"slug", 5}}).kind, Answer::Kind::refused);
  EXPECT_EQ(h.call("open_url", json::object()).kind, Answer::Kind::refused);
  // No target on the server means every refusal above happened before a request was made.
  EXPECT_TRUE(site.targets().empty());
  EXPECT_TRUE(h.shell().calls().empty());
}

TEST_F(SiteCommands, EnvelopesAreAnsweredWholeWithSortedMembers) {
  site.set_json("/wiki/api/index?lang=ru", R"({"ok":true,"categories":[{"slug":"b","name":"Б","pages":[],"sort":1}]})");
  Answer answer = h.call("fetch_wiki_index");
  ASSERT_TRUE(answer.ok()) << answer.message();
  // The server sent "slug" before "name" and "ok" last. The answer text has members sorted by key
  // at every level, with the array order kept.
  EXPECT_EQ(answer.value_text, R"({"categories":[{"name":"Б","pages":[],"slug":"b","sort":1}],"ok":true})");

  site.set_json("/articles/api/view?id=42&lang=ru", R"({"ok":false,"contentHtml":"x"})");
  answer = h.call("fetch_article", {{"id", 42}});
  EXPECT_EQ(answer.code(), "article_unavailable");
  EXPECT_EQ(answer.message(), "Сайт вернул ошибку");

  // A slug like "../etc" is refused without a request. It still answers under site_unavailable
  // with the missing-article message, not under a bad-argument code.
  answer = h.call("fetch_wiki_page", {{"slug", "../etc"}});
  EXPECT_EQ(answer.code(), "site_unavailable");
  EXPECT_EQ(answer.message(), "Такой статьи нет");

  site.set("/rules", SiteAnswer{200, {}, "<p>\"rules\"</p>", "text/html"});
  answer = h.call("fetch_rules");
  ASSERT_TRUE(answer.ok());
  // The rules HTML comes back as a JSON string, so the quotes inside the body are escaped in
  // value_text.
  EXPECT_EQ(answer.value_text, R"("<p>\"rules\"</p>")");
  site.set("/rules", SiteAnswer{404, {}, ""});
  EXPECT_EQ(h.call("fetch_rules").code(), "site_unavailable");
}

TEST_F(SiteCommands, NewsAnswerAndOfflineCache) {
  // The data folder must exist for the news cache to be written, because loading news creates no
  // folder (see the news tests).
  std::filesystem::create_directories(app_data_dir());
  site.set_json("/articles/api/list?lang=ru&n=10", R"({"ok":true,"articles":[{"title":"t","id":1}]})");
  Answer answer = h.call("fetch_news");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(answer.value_text, R"({"articles":[{"id":1,"title":"t"}],"offline":false})");

  // With the list failing, the cached articles are answered and only "offline" turns true.
  // Removing the cache file below leaves nothing to fall back on, so the command fails.
  site.set("/articles/api/list?lang=ru&n=10", SiteAnswer{502, {}, ""});
  answer = h.call("fetch_news");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value_text, R"({"articles":[{"id":1,"title":"t"}],"offline":true})");

  std::filesystem::remove(app_data_dir() / "news-cache.json");
  answer = h.call("fetch_news");
  EXPECT_EQ(answer.code(), "news_unavailable");
  EXPECT_EQ(answer.message(), "Не удалось загрузить новости");
}

TEST_F(SiteCommands, MapProbeAndWindow) {
  site.set("/map?embed=launcher", SiteAnswer{200, {{"Content-Security-Policy", "frame-ancestors corvane://localhost"}}, ""});
  Answer answer = h.call("map_embed_url");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(answer.value, site.origin() + "/map?embed=launcher");

  site.set("/map?embed=launcher", SiteAnswer{200, {}, ""});
  answer = h.call("map_embed_url");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer.value.is_null());

  site.set("/map?embed=launcher", SiteAnswer{403, {}, ""});
  EXPECT_EQ(h.call("map_embed_url").code(), "site_unavailable");

  // open_map opens a window labelled site-map on origin + "/map", without the probe's embed query.
  answer = h.call("open_map");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(h.shell().calls(), std::vector<std::string>{"open_window:site-map:" + site.origin() + "/map"});
}

// A site that redirects to itself is unavailable for every command: none answers
// an empty text, a null map address or empty news.
TEST_F(SiteCommands, ARedirectLoopIsTheSiteBeingUnavailable) {
  struct Case {
    const char* command;
    json args;
    const char* path;
    const char* code;
  };
  const Case cases[] = {
      {"fetch_rules", json::object(), "/rules", "site_unavailable"},
      {"map_embed_url", json::object(), "/map?embed=launcher", "site_unavailable"},
      {"fetch_wiki_index", json::object(), "/wiki/api/index?lang=ru", "site_unavailable"},
      {"fetch_wiki_page", {{"slug", "start"}}, "/wiki/api/page?p=start&lang=ru", "site_unavailable"},
      {"fetch_article", {{"id", 7}}, "/articles/api/view?id=7&lang=ru", "article_unavailable"},
      {"fetch_news", json::object(), "/articles/api/list?lang=ru&n=10", "news_unavailable"},
  };
  for (const auto& c : cases) {
    // Each command's path redirects to itself. The codes differ per command: article_unavailable
    // for the article and news_unavailable for the news list.
    site.set(c.path, SiteAnswer{302, {{"Location", c.path}}, "", "text/plain"});
    Answer answer = h.call(c.command, c.args);
    EXPECT_EQ(answer.code(), c.code) << c.command << " answered " << answer.value_text;
    // For news only the code is compared; every other command must also carry the redirect-limit
    // text as its message.
    if (std::string_view(c.code) != "news_unavailable") {
      EXPECT_EQ(answer.message(), "Maximum (10) redirects followed") << c.command;
    }
  }
}

}  // namespace
}  // namespace corvane
