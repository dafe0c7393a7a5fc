#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// open_logs_folder.
void register_core_commands(CommandTable& table);
}  // namespace corvane
