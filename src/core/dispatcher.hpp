#pragma once
// Finds a command by its name and starts it.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/call.hpp"

namespace corvane {

enum class CommandId : std::size_t {
  get_state, select_server, update_settings, set_server_password, ping_servers,
  server_status, choose_game_folder, get_client_settings, set_client_setting, launch,
  force_close_game, clear_cache, open_logs_folder, open_screenshots_folder,
  sync_mods, list_user_mods, add_user_mod, move_user_mod, remove_user_mod,
  install_optional_mod,
  fetch_news, fetch_article, fetch_wiki_index, fetch_wiki_page, fetch_rules,
  map_embed_url, open_map, open_url, list_screenshots, screenshot_thumbnail,
  delete_screenshot, check_update, install_update,
  count
};

inline constexpr std::size_t kCommandCount = static_cast<std::size_t>(CommandId::count);

// Length first, then text: names shorter than 6 or longer than 23 bytes are never
// commands.
std::optional<CommandId> match_command(std::string_view name);

// A handler reads the call's arguments (refusing through the shell when they are
// unreadable) and starts the command in its form.
using CommandHandler = void (*)(Call call);

class CommandTable {
 public:
  void set(CommandId id, CommandHandler handler) {
    handlers_[static_cast<std::size_t>(id)] = handler;
  }
  CommandHandler get(CommandId id) const { return handlers_[static_cast<std::size_t>(id)]; }

 private:
  std::array<CommandHandler, kCommandCount> handlers_{};
};

// True when the name is a routed command and the call was taken over; false leaves
// the call untouched for the shell's own not-found answer.
bool dispatch_command(const CommandTable& table, Call& call);

}  // namespace corvane
