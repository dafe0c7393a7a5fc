#pragma once
// The selected server's Logs folder, shown to the player.

#include "core/call.hpp"

namespace corvane {

// Creates the Logs folder in the selected server's profile when missing and shows
// it with the desktop's opener. The command body of open_logs_folder.
CommandResult open_logs_folder(Services& services);

}  // namespace corvane
