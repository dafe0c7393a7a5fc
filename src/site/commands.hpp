#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// fetch_news, fetch_article, fetch_wiki_index, fetch_wiki_page, fetch_rules,
// map_embed_url, open_map, open_url.
void register_site_commands(CommandTable& table);
}  // namespace corvane
