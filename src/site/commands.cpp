/*
 * Answers the launcher's site commands: news, articles, wiki pages, the rules, the map's embed
 * address, the map window and outside links. Each handler reads its arguments with read_args and
 * stops at once when they do not read. It then hands a body over Services to run_task_with_job,
 * run_task or run_inline. Fetch bodies pass the loader's JSON or text on as the answer, and turn a
 * failure text into a command error with a fixed code. register_site_commands puts each handler
 * into the command table under its id.
 */
#include "site/commands.hpp"

#include <exception>
#include <optional>

#include "core/build_config.hpp"
#include "core/endpoints.hpp"
#include "core/paths.hpp"
#include "core/shell_api.hpp"
#include "core/try.hpp"
#include "site/content.hpp"
#include "site/map.hpp"
#include "site/news.hpp"
#include "site/url.hpp"

namespace corvane {

namespace {

// The value as the answer, or its failure text under code.
template <typename T>
CommandResult value_or_error(std::expected<T, std::string> value, ErrorCode code) {
  // A value becomes the answer; a failure string becomes the error through with_code, under the
  // code given here.
  return CORVANE_TRY_OR(std::move(value), with_code(code));
}

// The answer is {"articles": [...], "offline": bool}, with offline true when only the cache could
// be read.
void handle_fetch_news(Call call) {
  run_task_with_job(
      std::move(call),
      [](Services& s) -> CommandResult {
        // The reason is never passed on, not even a failed job's.
        std::optional<NewsList> list;
        // An exception thrown while loading or caching is treated like a missing list, so the
        // player sees the same fixed message either way.
        try {
          list = load_news_list(site_config(s.endpoints), app_data_dir());
        } catch (const std::exception&) {
          list.reset();
        }
        if (!list)
          return std::unexpected(command_error_new(ErrorCode::news_unavailable, "Не удалось загрузить новости"));
        return news_result_json(*list);
      },
      ErrorCode::news_unavailable);
}

void handle_fetch_article(Call call) {
  // The id is read as an unsigned 32-bit number and is written in decimal into the article
  // address.
  auto args = read_args(call, u32_arg("id"));
  if (!args) return;
  run_task_with_job(
      std::move(call),
      [args = std::move(*args)](Services& s) {
        const auto [id] = args;
        return value_or_error(load_article(site_config(s.endpoints), id), ErrorCode::article_unavailable);
      },
      ErrorCode::article_unavailable);
}

void handle_fetch_wiki_index(Call call) {
  run_task_with_job(
      std::move(call),
      [](Services& s) {
        return value_or_error(load_wiki_index(site_config(s.endpoints)), ErrorCode::site_unavailable);
      },
      ErrorCode::site_unavailable);
}

void handle_fetch_wiki_page(Call call) {
  // The slug is checked later by load_wiki_page, which refuses anything outside is_wiki_slug
  // before sending a request.
  auto args = read_args(call, string_arg("slug"));
  if (!args) return;
  run_task_with_job(
      std::move(call),
      [args = std::move(*args)](Services& s) {
        const auto& [slug] = args;
        return value_or_error(load_wiki_page(site_config(s.endpoints), slug), ErrorCode::site_unavailable);
      },
      ErrorCode::site_unavailable);
}

void handle_fetch_rules(Call call) {
  run_task_with_job(
      std::move(call),
      [](Services& s) {
        return value_or_error(load_rules(site_config(s.endpoints)), ErrorCode::site_unavailable);
      },
      ErrorCode::site_unavailable);
}

// A request failure is an error; a site that refuses framing gives a null answer; otherwise the
// answer is the embeddable map address.
void handle_map_embed_url(Call call) {
  run_task_with_job(
      std::move(call),
      [](Services& s) -> CommandResult {
        auto address = CORVANE_TRY_OR(probe_map_embed(site_config(s.endpoints)),
                                      with_code(ErrorCode::site_unavailable));
        // A null answer means the map is not embedded.
        if (!address) return nullptr;
        return std::move(*address);
      },
      ErrorCode::site_unavailable);
}

void handle_open_map(Call call) {
  run_task(std::move(call), [](Services& services) -> CommandResult {
    Shell& shell = services.shell;
    auto window = map_window(site_config(services.endpoints), build::kMapHiddenSelectors,
                             [&shell](const std::string& url) { (void)shell.open_external(url); });
    // map_window gives nothing only when the site's "/map" address does not parse.
    if (!window)
      return std::unexpected(command_error_new(ErrorCode::site_window, std::string(kBadMapAddressText)));
    // The shell finds and creates on one thread: a second quick press focuses
    // the first window.
    CORVANE_TRY_OR(shell.open_window(std::move(*window)), with_code(ErrorCode::site_window));
    return nullptr;
  });
}

void handle_open_url(Call call) {
  auto args = read_args(call, string_arg("url"));
  if (!args) return;
  run_inline(std::move(call), [args = std::move(*args)](Services& services) -> CommandResult {
    const auto& [url] = args;
    if (!is_http_url(url))
      return std::unexpected(command_error_new(ErrorCode::bad_url, "Такую ссылку открыть нельзя"));
    CORVANE_TRY_OR(services.shell.open_external(url), with_code(ErrorCode::open_failed));
    return nullptr;
  });
}

}  // namespace

// Eight commands, each set to its own handler.
void register_site_commands(CommandTable& table) {
  table.set(CommandId::fetch_news, &handle_fetch_news);
  table.set(CommandId::fetch_article, &handle_fetch_article);
  table.set(CommandId::fetch_wiki_index, &handle_fetch_wiki_index);
  table.set(CommandId::fetch_wiki_page, &handle_fetch_wiki_page);
  table.set(CommandId::fetch_rules, &handle_fetch_rules);
  table.set(CommandId::map_embed_url, &handle_map_embed_url);
  table.set(CommandId::open_map, &handle_open_map);
  table.set(CommandId::open_url, &handle_open_url);
}

}  // namespace corvane
