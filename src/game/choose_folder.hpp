#pragma once
// The choose_game_folder command body: the native folder chooser, the game-folder
// test and the saved gamePath.

#include "core/call.hpp"

namespace corvane {

CommandResult choose_game_folder(Services& services);

}  // namespace corvane
