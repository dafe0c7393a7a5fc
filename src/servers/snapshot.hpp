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

// The snapshot with its fixed member order. Takes and releases the AppState locks
// itself: call it holding none of them.
nlohmann::ordered_json state_snapshot(AppState& state);
// Its compact JSON text, invalid UTF-8 replaced (same locking).
std::string state_snapshot_json(AppState& state);

// The game's version query: first non-empty trimmed line of
// "<folder>/Vintagestory --version" when it exits 0 within 10 s.
std::optional<std::string> query_game_version(const std::filesystem::path& game_folder);

}  // namespace corvane
