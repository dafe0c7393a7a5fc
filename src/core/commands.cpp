#include "core/commands.hpp"

namespace corvane {

void register_core_commands(CommandTable&) {}

}  // namespace corvane
