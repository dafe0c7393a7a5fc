#pragma once
// The game folder: what makes a folder one, and the start-up rule for gamePath.

#include <filesystem>
#include <vector>

#include "model/settings.hpp"

namespace corvane {

// Both "Vintagestory" and "VintagestoryAPI.dll" are regular files (links followed).
bool is_game_folder(const std::filesystem::path& folder);

// The usual install places, in the order they are tried; the home-folder ones only
// when a home folder is known.
std::vector<std::filesystem::path> game_folder_candidates();

// Start-up rule for gamePath (in memory only).
void normalise_game_path(Settings& settings);

}  // namespace corvane
