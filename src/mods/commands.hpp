#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// sync_mods and the user-mod commands.
void register_mods_commands(CommandTable& table);
}  // namespace corvane
