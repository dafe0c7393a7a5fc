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

std::filesystem::path app_data_dir();
std::filesystem::path profiles_dir();
std::filesystem::path settings_path();
std::filesystem::path user_mods_dir();
std::filesystem::path thumbnails_dir();

// A path as text for the player or for JSON: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace corvane
