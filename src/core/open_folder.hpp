#pragma once
// Shows a launcher folder to the player.

#include <filesystem>

#include "core/command_error.hpp"

namespace corvane {

class Shell;

// Creates the folder with its parents and hands it to the desktop's opener (as
// text, invalid UTF-8 replaced): null, or "io" / "open_failed" with the failure text.
CommandResult open_folder(Shell& shell, const std::filesystem::path& folder);

}  // namespace corvane
