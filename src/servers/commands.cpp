#include "servers/commands.hpp"

#include "servers/ping.hpp"
#include "servers/settings_commands.hpp"
#include "servers/status.hpp"

namespace corvane {

void register_server_commands(CommandTable& table) {
  table.set(CommandId::get_state, &get_state_command);
  table.set(CommandId::select_server, &select_server_command);
  table.set(CommandId::update_settings, &update_settings_command);
  table.set(CommandId::set_server_password, &set_server_password_command);
  table.set(CommandId::ping_servers, &ping_servers_command);
  table.set(CommandId::server_status, &server_status_command);
}

}  // namespace corvane
