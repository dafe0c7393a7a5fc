#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// get_state, select_server, update_settings, set_server_password.
void register_state_commands(CommandTable& table);
}  // namespace corvane
