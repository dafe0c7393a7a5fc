#pragma once
// Is a game running? Either the one the launcher started, or any process named
// exactly "Vintagestory" that is not a zombie.

#include <expected>

#include "core/app_state.hpp"
#include "core/command_error.hpp"

namespace corvane {

bool is_game_running();

// Refuses with "game_running" while the launcher's running server is set or
// is_game_running() holds.
std::expected<void, CommandError> ensure_game_not_running(AppState& state);

}  // namespace corvane
