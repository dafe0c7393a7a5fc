/*
 * Checks the content loaders against a local site server: which wiki slugs ever reach the server,
 * how an article id is written into the query, and how the rules body and its status failures come
 * back.
 */
#include "site/content.hpp"

#include <gtest/gtest.h>

#include "site/site_server.hpp"

namespace corvane {
namespace {

using test::SiteAnswer;
using test::SiteServer;

TEST(WikiPage, ValidSlugsAreRequestedUnchangedOthersNever) {
  SiteServer site;
  SiteConfig config = site.config();
  // The accepted slug keeps its hyphen, underscore, digit and capital letter, and is sent in the
  // query exactly as given.
  site.set_json("/wiki/api/page?p=Getting-started_2&lang=ru", R"({"ok":true,"slug":"Getting-started_2"})");
  auto page = load_wiki_page(config, "Getting-started_2");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ((*page)["slug"], "Getting-started_2");

  // Each refused slug holds a character that could alter the path or query (space, slash, dot,
  // percent, ?, &, #, +, newline) or a non-ASCII letter.
  const char* refused[] = {"", "a b", "a/b", "a.b", "..", "a%41", "a?x=1", "a&lang=en", "страница",
                           "caf\xc3\xa9", "a\n", "a#b", "a+b"};
  for (const char* slug : refused) {
    auto answer = load_wiki_page(config, slug);
    ASSERT_FALSE(answer.has_value()) << slug;
    EXPECT_EQ(answer.error(), "Такой статьи нет");
  }
  // A single recorded target proves none of the refused slugs was ever requested.
  EXPECT_EQ(site.targets().size(), 1u);
}

TEST(Article, TheIdIsSentInDecimalAcrossItsRange) {
  SiteServer site;
  SiteConfig config = site.config();
  // 0 and 4294967295 are the two ends of the 32-bit unsigned range. Both must appear in plain
  // decimal in the query.
  site.set_json("/articles/api/view?id=0&lang=ru", R"({"ok":true,"contentHtml":"zero"})");
  site.set_json("/articles/api/view?id=4294967295&lang=ru", R"({"ok":true,"contentHtml":"max"})");
  EXPECT_EQ(load_article(config, 0).value()["contentHtml"], "zero");
  EXPECT_EQ(load_article(config, 4294967295u).value()["contentHtml"], "max");
}

TEST(Rules, TheBodyIsAnsweredAsTextAndStatusFailuresNameTheStatus) {
  SiteServer site;
  SiteConfig config = site.config();
  site.set("/rules", SiteAnswer{200, {}, "", "text/html"});
  EXPECT_EQ(load_rules(config).value(), "");
  // The byte \xff is not valid UTF-8, and the loaded text carries U+FFFD in its place.
  site.set("/rules", SiteAnswer{200, {}, "<a class=\"rules-menu-link\" href=\"#a\">\xff</a>", "text/html"});
  EXPECT_EQ(load_rules(config).value(), "<a class=\"rules-menu-link\" href=\"#a\">\uFFFD</a>");
  site.set("/rules", SiteAnswer{404, {}, "<html>gone</html>", "text/html"});
  auto rules = load_rules(config);
  ASSERT_FALSE(rules.has_value());
  // Even though the body was sent, a 404 is a failure whose text names the status and the full
  // address.
  EXPECT_EQ(rules.error(), "HTTP status 404 for " + site.origin() + "/rules");
}

}  // namespace
}  // namespace corvane
