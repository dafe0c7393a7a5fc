#include "game/commands.hpp"

namespace corvane {

void register_game_commands(CommandTable&) {}

}  // namespace corvane
