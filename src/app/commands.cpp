/*
 * Fills one command table by handing it in turn to each area's register function, then returns it.
 */
#include "app/commands.hpp"

#include "game/commands.hpp"
#include "mods/sync/commands.hpp"
#include "mods/user/commands.hpp"
#include "screenshots/commands.hpp"
#include "servers/commands.hpp"
#include "site/commands.hpp"
#include "state/commands.hpp"
#include "update/commands.hpp"

namespace corvane {

// Each call starts from an empty local table, so separate calls give separate tables, filled in
// the order below.
CommandTable build_command_table() {
  CommandTable table;
  register_state_commands(table);
  register_server_commands(table);
  register_game_commands(table);
  register_mods_sync_commands(table);
  register_user_mod_commands(table);
  register_site_commands(table);
  register_screenshots_commands(table);
  register_update_commands(table);
  return table;
}

}  // namespace corvane
