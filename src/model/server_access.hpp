#pragma once
// The two rules every piece of server code shares (may the player use a server,
// and which address reaches it), and the start-up rule built on them.

#include <string>
#include <string_view>
#include <vector>

#include "model/app_state.hpp"

namespace corvane {

bool server_access(const ServerConfig& server, const Settings& settings);
// The refusal of a command on a server the player may not use.
inline constexpr std::string_view kNoAccessText = "Нет доступа к этому серверу";
std::string connect_address(const ServerConfig& server, const Settings& settings);

// Start-up rule for selectedServer (in memory only).
void normalise_selected_server(Settings& settings, const std::vector<ServerConfig>& catalog);

}  // namespace corvane
