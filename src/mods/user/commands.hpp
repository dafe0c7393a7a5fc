#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// The user-mod commands.
void register_user_mod_commands(CommandTable& table);
}  // namespace corvane
