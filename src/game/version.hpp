#pragma once
// The game's version, as the game itself reports it.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

// The first non-empty trimmed line of "<folder>/Vintagestory --version" when it
// exits 0 within 10 s.
std::optional<std::string> query_game_version(const std::filesystem::path& game_folder);

}  // namespace corvane
