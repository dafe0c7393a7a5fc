#pragma once
// Is a game running? Either the one the launcher started, or any process named
// exactly "Vintagestory" that is not a zombie. And closing it by force.

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "core/command_error.hpp"
#include "model/app_state.hpp"

namespace corvane {

// One row of the process table: id, short command name, state letter ('Z' = zombie).
struct ProcessEntry {
  pid_t pid = 0;
  std::string name;
  char state = '?';
};

// Reads /proc afresh; processes that vanish while it is read are left out.
std::vector<ProcessEntry> read_process_table();

// Ids of the processes named exactly "Vintagestory" that are not zombies.
std::vector<pid_t> game_process_ids();

bool any_game_process();

// The launcher's own game (its running server is set) or any game process.
bool is_game_running(AppState& state);

enum class ForceCloseOutcome { closed, still_running };

// SIGKILL to every game process, then polls every 100 ms until none is left or
// more than 5 s have passed.
ForceCloseOutcome kill_game_processes();

// Refuses with "game_running" while is_game_running holds.
std::expected<void, CommandError> ensure_game_not_running(AppState& state);

}  // namespace corvane
