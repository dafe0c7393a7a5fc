#pragma once
// The game folder: what makes a folder one, and the start-up rule for gamePath.

#include <filesystem>
#include <vector>

#include "core/settings.hpp"

namespace corvane {

bool is_game_folder(const std::filesystem::path& folder);

// Start-up rule for gamePath (in memory only).
void normalise_game_path(Settings& settings);

}  // namespace corvane
