#pragma once
// Where the launcher keeps its files. Computed from the environment on each call;
// nothing here creates a folder.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> xdg_data_dir();
std::optional<std::filesystem::path> xdg_cache_dir();
std::optional<std::filesystem::path> xdg_config_dir();

// The PICTURES entry of "user-dirs.dirs" in the XDG configuration folder; none
// when there is no file, no entry, or the entry is the home folder itself.
std::optional<std::filesystem::path> xdg_pictures_dir();
// The game's screenshots folder: "Vintagestory" in the pictures folder.
std::optional<std::filesystem::path> game_screenshots_dir();

std::filesystem::path app_data_dir();
std::filesystem::path profiles_dir();
std::filesystem::path settings_path();
std::filesystem::path user_mods_dir();
std::filesystem::path thumbnails_dir();

// A path as text for the player or for JSON: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace corvane
