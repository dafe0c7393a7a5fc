#pragma once
// Articles, the wiki and the rules: the site's answers passed on whole.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "site/request.hpp"

namespace corvane {

inline constexpr std::string_view kBadSlugText = "Такой статьи нет";

// Non-empty; ASCII letters, digits, '-' and '_' only.
bool is_wiki_slug(std::string_view slug);

std::expected<nlohmann::json, std::string> article_task(const SiteConfig& site, std::uint32_t id);
std::expected<nlohmann::json, std::string> wiki_index_task(const SiteConfig& site);
// A slug outside the rule fails without a request.
std::expected<nlohmann::json, std::string> wiki_page_task(const SiteConfig& site,
                                                          std::string_view slug);
// The rules page's HTML, unchanged.
std::expected<std::string, std::string> rules_task(const SiteConfig& site);

}  // namespace corvane
