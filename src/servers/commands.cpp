#include "servers/commands.hpp"

namespace corvane {

void register_server_commands(CommandTable&) {}

}  // namespace corvane
