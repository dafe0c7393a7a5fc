#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// ping_servers, server_status.
void register_server_commands(CommandTable& table);
}  // namespace corvane
