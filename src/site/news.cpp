/*
 * Loads the site's latest news and keeps a copy on disk as "news-cache.json" in the app data
 * folder. load_news_list takes the "articles" array from the site's envelope and writes it to the
 * cache before returning it. If the site fails or gives no array, it falls back to the cache and
 * marks the list offline. news_result_json shapes the list into the command answer.
 */
#include "site/news.hpp"

#include <mutex>
#include <system_error>

#include "core/files.hpp"
#include "core/json_text.hpp"

namespace corvane {

namespace {

constexpr std::string_view kCacheName = "news-cache.json";

}  // namespace

std::string news_cache_bytes(const nlohmann::json& articles) {
  return dump_json(articles);
}

void write_news_cache(const std::filesystem::path& data_dir, const nlohmann::json& articles) {
  const std::string bytes = news_cache_bytes(articles);
  // The lock is taken before the folder check and held until the function returns, so writes to
  // the same cache never overlap.
  auto lock = lock_path(data_dir / kCacheName);
  // The atomic write would create the folder; the first run leaves none behind.
  std::error_code error;
  // A failed check, including an error reading the folder, counts as no folder and nothing is
  // written.
  if (!std::filesystem::is_directory(data_dir, error)) return;
  (void)write_file_atomic(data_dir / kCacheName, bytes);
}

std::optional<nlohmann::json> read_news_cache(const std::filesystem::path& data_dir) {
  auto bytes = read_file(data_dir / kCacheName);
  if (!bytes) return std::nullopt;
  // Cache text goes through the same parser as site answers, with its nesting limit, but the
  // value's type is not checked.
  auto value = parse_site_json(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<NewsList> load_news_list(const SiteConfig& site,
                                       const std::filesystem::path& data_dir) {
  if (auto envelope = site_get_json(site, kNewsPath)) {
    auto it = envelope->find("articles");
    // An envelope without an "articles" array is treated like a failed request, and the cache is
    // tried instead.
    if (it != envelope->end() && it->is_array()) {
      write_news_cache(data_dir, *it);
      return NewsList{std::move(*it), false};
    }
  }
  if (auto cached = read_news_cache(data_dir)) return NewsList{std::move(*cached), true};
  return std::nullopt;
}

nlohmann::ordered_json news_result_json(const NewsList& list) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["articles"] = list.articles;
  result["offline"] = list.offline;
  return result;
}

}  // namespace corvane
