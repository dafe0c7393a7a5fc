/*
 * Tests loading the news list, its cache file and its fallback. load_news_list fetches the list
 * path; on a valid envelope it answers the articles with offline false and writes them, members
 * sorted, to news-cache.json in the data folder. On any failure it answers the cached value with
 * offline true and leaves the file untouched, and it fails outright when no readable cache exists.
 * write_news_cache and read_news_cache are also run directly, including by concurrent writers.
 */
#include "site/news.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "site/site_server.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::SiteAnswer;
using test::SiteServer;
using test::TempDir;

const std::string kList = std::string(kNewsPath);

std::string cache_of(const fs::path& dir) { return read_file(dir / "news-cache.json").value_or("<none>"); }

class NewsTest : public ::testing::Test {
 protected:
  SiteServer site;
  SiteConfig config = site.config();
  TempDir dir;
  // SetUp creates this folder; the missing-folder test uses a sibling that is never created.
  fs::path data = dir / "Corvane";

  void SetUp() override { fs::create_directories(data); }
  void cache(const std::string& bytes) { ASSERT_TRUE(write_file_in_place(data / "news-cache.json", bytes)); }
};

TEST_F(NewsTest, ASuccessfulListIsAnsweredAndCachedWithSortedMembers) {
  // Only the articles array is cached: "ok" and "total" are dropped, and members are sorted inside
  // nested objects too (x becomes a before z).
  site.set_json(kList, R"({"ok":true,"total":2,"articles":[{"title":"Б","id":2,"category":"","x":{"z":1,"a":null}}]})");
  auto list = load_news_list(config, data);
  ASSERT_TRUE(list.has_value());
  EXPECT_FALSE(list->offline);
  const std::string expected = R"([{"category":"","id":2,"title":"Б","x":{"a":null,"z":1}}])";
  EXPECT_EQ(news_result_json(*list).dump(), R"({"articles":)" + expected + R"(,"offline":false})");
  EXPECT_EQ(cache_of(data), expected);
  // The temporary name used while writing must be gone once the write is done.
  EXPECT_FALSE(fs::exists(data / "news-cache.tmp"));
}

TEST_F(NewsTest, AnEmptyListIsCachedAsTwoCharacters) {
  // An empty array is still a successful list, cached as "[]". A later fallback then answers an
  // empty list instead of failing.
  site.set_json(kList, R"({"ok":true,"articles":[]})");
  auto list = load_news_list(config, data);
  ASSERT_TRUE(list.has_value());
  EXPECT_FALSE(list->offline);
  EXPECT_EQ(list->articles, nlohmann::json::array());
  EXPECT_EQ(cache_of(data), "[]");
}

TEST_F(NewsTest, EveryFailureFallsBackToTheCacheUntouched) {
  const std::string saved = R"([{"id":1,"title":"old"}])";
  struct Case {
    const char* name;
    SiteAnswer answer;
  };
  // ok must be the boolean true and articles must be an array. Error statuses, HTML and 600 levels
  // of nesting, past the depth limit, all count as failures.
  const Case cases[] = {
      {"no articles", {200, {}, R"({"ok":true})"}},
      {"articles null", {200, {}, R"({"ok":true,"articles":null})"}},
      {"articles object", {200, {}, R"({"ok":true,"articles":{"id":1}})"}},
      {"ok false with a list", {200, {}, R"({"ok":false,"articles":[{"id":9}]})"}},
      {"ok as text", {200, {}, R"({"ok":"true","articles":[{"id":9}]})"}},
      {"ok as number", {200, {}, R"({"ok":1,"articles":[{"id":9}]})"}},
      {"top-level array", {200, {}, R"([{"id":9}])"}},
      {"404", {404, {}, R"({"ok":true,"articles":[]})"}},
      {"500", {500, {}, "error"}},
      {"html", {200, {}, "<html>maintenance</html>", "text/html"}},
      {"deep nesting", {200, {}, R"({"ok":true,"articles":)" + std::string(600, '[') + std::string(600, ']') + "}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cache is rewritten for each case, so every case starts from the same saved bytes and
    // checks they stay unchanged.
    cache(saved);
    site.set(kList, c.answer);
    auto list = load_news_list(config, data);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->offline);
    EXPECT_EQ(list->articles.dump(), saved);
    EXPECT_EQ(cache_of(data), saved);
  }
}

TEST_F(NewsTest, TheCacheIsReadAsAnyJsonValueOrNotAtAll) {
  // A 503 for every case forces each load onto the cache, so only the cache's contents decide the
  // outcome.
  site.set(kList, SiteAnswer{503, {}, ""});
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    std::optional<std::string> answered;
  };
  // Any single JSON value is accepted, even an object, and is answered re-serialised without the
  // surrounding white space. An empty file, trailing text or a second value makes the load fail
  // entirely.
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"trailing text", "[] x", std::nullopt},
      {"two values", "[][]", std::nullopt},
      {"object", R"({"id":1})", R"({"id":1})"},
      {"white space around", " [1] \n", "[1]"},
      {"too deep", std::string(513, '[') + std::string(513, ']'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(data / "news-cache.json");
    if (c.bytes) cache(*c.bytes);
    auto list = load_news_list(config, data);
    if (!c.answered) {
      EXPECT_FALSE(list.has_value());
    } else {
      ASSERT_TRUE(list.has_value());
      EXPECT_TRUE(list->offline);
      EXPECT_EQ(list->articles.dump(), *c.answered);
    }
  }
}

TEST_F(NewsTest, NoDataFolderLeavesNoFolderAndNoFile) {
  fs::path missing = dir / "not-yet";
  site.set_json(kList, R"({"ok":true,"articles":[{"id":1}]})");
  // The fetch succeeds and is answered, but no cache is written and the missing folder is not
  // created.
  auto list = load_news_list(config, missing);
  ASSERT_TRUE(list.has_value());
  EXPECT_FALSE(list->offline);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(NewsTest, WritersAtTheSameTimeLeaveWholeJson) {
  // Eight threads each write their own 2000-item list ten times. The final file must be one
  // writer's list whole, never a mix of two or a cut-off text.
  std::vector<std::thread> writers;
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      nlohmann::json list = nlohmann::json::array();
      for (int n = 0; n < 2000; ++n) list.push_back({{"id", i}, {"title", std::string(50, 'a')}});
      for (int round = 0; round < 10; ++round) write_news_cache(data, list);
    });
  go = true;
  for (auto& t : writers) t.join();
  auto cached = read_news_cache(data);
  ASSERT_TRUE(cached.has_value());
  ASSERT_EQ(cached->size(), 2000u);
  // All items carry the id of the thread that wrote them, so every id must equal the first one.
  int id = (*cached)[0]["id"];
  for (const auto& item : *cached) EXPECT_EQ(item["id"], id);
  EXPECT_FALSE(fs::exists(data / "news-cache.tmp"));
}

}  // namespace
}  // namespace corvane
