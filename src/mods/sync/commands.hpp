#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// sync_mods.
void register_mods_sync_commands(CommandTable& table);
}  // namespace corvane
