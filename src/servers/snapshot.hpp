#pragma once
// The state snapshot the page draws from, and the two rules every piece of server
// code shares.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"

namespace corvane {

bool server_access(const ServerConfig& server, const Settings& settings);
std::string connect_address(const ServerConfig& server, const Settings& settings);

// Start-up rule for selectedServer (in memory only).
void normalise_selected_server(Settings& settings, const std::vector<ServerConfig>& catalog);

// Takes and releases the AppState locks itself: call it holding none of them.
// Answers the compact JSON text of the snapshot with its fixed key order.
std::string state_snapshot_json(AppState& state);

// The game's version query: first non-empty trimmed line of
// "<folder>/Vintagestory --version" when it exits 0 within 10 s.
std::optional<std::string> query_game_version(const std::filesystem::path& game_folder);

}  // namespace corvane
