/*
 * Routes a page call by its name to the handler registered for it. kNames follows the order of
 * CommandId, so an id indexes its own name. match_command first narrows the search by name length
 * to a short candidate list and then compares the text. dispatch_command then looks the id up in
 * the table and moves the call into the handler.
 */
#include "core/dispatcher.hpp"

namespace corvane {

namespace {

using enum CommandId;

// The order must match the CommandId enumerators exactly, because pick reads the name at the id's
// index; a shifted entry would match one command's name to another command's id.
constexpr std::array<std::string_view, kCommandCount> kNames = {
    "get_state", "select_server", "update_settings", "set_server_password", "ping_servers",
    "server_status", "choose_game_folder", "get_client_settings", "set_client_setting", "launch",
    "force_close_game", "clear_cache", "open_logs_folder", "open_screenshots_folder",
    "sync_mods", "list_user_mods", "add_user_mod", "move_user_mod", "remove_user_mod",
    "install_optional_mod",
    "fetch_news", "fetch_article", "fetch_wiki_index", "fetch_wiki_page", "fetch_rules",
    "map_embed_url", "open_map", "open_url", "list_screenshots", "screenshot_thumbnail",
    "delete_screenshot", "check_update", "install_update",
};

template <std::size_t N>
std::optional<CommandId> pick(std::string_view name, const CommandId (&candidates)[N]) {
  // A linear scan over at most five candidates.
  for (CommandId id : candidates)
    if (kNames[static_cast<std::size_t>(id)] == name) return id;
  return std::nullopt;
}

}  // namespace

std::optional<CommandId> match_command(std::string_view name) {
  // Each case lists every command whose name has that many bytes, so a new command must be added
  // under its own length or it is never found. Example: "open_url" and "open_map" are both 8
  // bytes, so the text comparison decides between them.
  switch (name.size()) {
    case 6: return pick(name, {launch});
    case 8: return pick(name, {open_url, open_map});
    case 9: return pick(name, {get_state, sync_mods});
    case 10: return pick(name, {fetch_news});
    case 11: return pick(name, {clear_cache, fetch_rules});
    case 12: return pick(name, {ping_servers, add_user_mod, check_update});
    case 13: return pick(name, {select_server, server_status, move_user_mod, fetch_article,
                                map_embed_url});
    case 14: return pick(name, {list_user_mods, install_update});
    case 15: return pick(name, {update_settings, remove_user_mod, fetch_wiki_page});
    case 16: return pick(name, {force_close_game, open_logs_folder, fetch_wiki_index,
                                list_screenshots});
    case 17: return pick(name, {delete_screenshot});
    case 18: return pick(name, {choose_game_folder, set_client_setting});
    case 19: return pick(name, {set_server_password, get_client_settings});
    case 20: return pick(name, {install_optional_mod, screenshot_thumbnail});
    case 23: return pick(name, {open_screenshots_folder});
    default: return std::nullopt;
  }
}

bool dispatch_command(const CommandTable& table, Call& call) {
  auto id = match_command(call.name);
  // An unknown name returns false before the call is touched.
  if (!id) return false;
  CommandHandler handler = table.get(*id);
  if (handler == nullptr) return false;  // not routed in this build
  // The call is moved into the handler, so after a true return the caller's Call is left
  // moved-from.
  handler(std::move(call));
  return true;
}

}  // namespace corvane
