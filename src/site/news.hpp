#pragma once
// The news list and its cache file "news-cache.json".

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "site/request.hpp"

namespace corvane {

inline constexpr std::string_view kNewsPath = "/articles/api/list?lang=ru&n=10";

struct NewsList {
  nlohmann::json articles;
  bool offline = false;
};

// The cache as the launcher writes it: compact, members sorted, no line feed.
std::string news_cache_bytes(const nlohmann::json& articles);

// Writes the cache in data_dir only when that folder exists; failures are
// silent. Writers take turns: they share the temporary file beside it.
void write_news_cache(const std::filesystem::path& data_dir, const nlohmann::json& articles);

// The cache's value: any JSON value, nothing when unreadable or not JSON.
std::optional<nlohmann::json> read_news_cache(const std::filesystem::path& data_dir);

// The site's articles (cached on the way), else the cache marked offline, else
// nothing.
std::optional<NewsList> load_news_list(const SiteConfig& site,
                                       const std::filesystem::path& data_dir);

// {"articles": ..., "offline": ...} in that order.
nlohmann::ordered_json news_result_json(const NewsList& list);

}  // namespace corvane
