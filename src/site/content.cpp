/*
 * Builds the site's JSON API paths for one article, the wiki index and one wiki page, all with
 * lang=ru, and fetches the rules page as plain text. The JSON loaders go through site_get_json, so
 * an answer without "ok": true fails; load_rules uses site_get_text, which has no such check.
 */
#include "site/content.hpp"

#include <algorithm>

namespace corvane {

// A slug is put into the query unescaped, so only characters with no meaning there may pass:
// "main-page" passes, while "a&b" or "a/b" fails.
bool is_wiki_slug(std::string_view slug) {
  return !slug.empty() && std::all_of(slug.begin(), slug.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

std::expected<nlohmann::json, std::string> load_article(const SiteConfig& site, std::uint32_t id) {
  return site_get_json(site, "/articles/api/view?id=" + std::to_string(id) + "&lang=ru");
}

std::expected<nlohmann::json, std::string> load_wiki_index(const SiteConfig& site) {
  return site_get_json(site, "/wiki/api/index?lang=ru");
}

std::expected<nlohmann::json, std::string> load_wiki_page(const SiteConfig& site,
                                                          std::string_view slug) {
  if (!is_wiki_slug(slug)) return std::unexpected(std::string(kBadSlugText));
  return site_get_json(site, "/wiki/api/page?p=" + std::string(slug) + "&lang=ru");
}

std::expected<std::string, std::string> load_rules(const SiteConfig& site) {
  // This takes a full address (origin plus "/rules"), not a path, and returns the HTML with no
  // JSON or "ok" check.
  return site_get_text(site, site.origin + "/rules");
}

}  // namespace corvane
