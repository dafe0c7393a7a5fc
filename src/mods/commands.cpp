/*
 * Leaves the command table unchanged; registration adds no commands.
 */
#include "mods/commands.hpp"

namespace corvane {

void register_mods_commands(CommandTable&) {}

}  // namespace corvane
