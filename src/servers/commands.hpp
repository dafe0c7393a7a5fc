#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// get_state, select_server, update_settings, set_server_password, ping_servers,
// server_status.
void register_server_commands(CommandTable& table);
}  // namespace corvane
