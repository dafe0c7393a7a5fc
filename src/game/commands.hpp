#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// choose_game_folder, get_client_settings, set_client_setting, launch,
// force_close_game, clear_cache, open_logs_folder.
void register_game_commands(CommandTable& table);
}  // namespace corvane
