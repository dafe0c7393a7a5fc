#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// check_update, install_update.
void register_update_commands(CommandTable& table);
}  // namespace corvane
