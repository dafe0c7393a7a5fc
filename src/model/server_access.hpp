#pragma once
// The two rules every piece of server code shares (may the player use a server,
// and which address reaches it), and the start-up rule built on them.

#include <string>
#include <vector>

#include "model/app_state.hpp"

namespace corvane {

bool server_access(const ServerConfig& server, const Settings& settings);
std::string connect_address(const ServerConfig& server, const Settings& settings);

// Start-up rule for selectedServer (in memory only).
void normalise_selected_server(Settings& settings, const std::vector<ServerConfig>& catalog);

}  // namespace corvane
