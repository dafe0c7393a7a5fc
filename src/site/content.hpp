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

std::expected<nlohmann::json, std::string> load_article(const SiteConfig& site, std::uint32_t id);
std::expected<nlohmann::json, std::string> load_wiki_index(const SiteConfig& site);
// A slug outside the rule fails without a request.
std::expected<nlohmann::json, std::string> load_wiki_page(const SiteConfig& site,
                                                          std::string_view slug);
// The rules page's HTML, unchanged.
std::expected<std::string, std::string> load_rules(const SiteConfig& site);

}  // namespace corvane
