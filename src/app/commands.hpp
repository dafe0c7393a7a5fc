#pragma once
#include "core/dispatcher.hpp"

namespace corvane {
// Every command this build routes.
CommandTable build_command_table();
}  // namespace corvane
