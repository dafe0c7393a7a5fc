#pragma once
// Clearing the launcher's caches.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "core/os_error.hpp"

namespace corvane {

// Total bytes below the folder; never follows a symbolic link (a link counts its
// own length). Unreadable parts count 0.
std::uint64_t dir_size(const std::filesystem::path& folder);

// The thumbnail cache, then every profile's "Cache" and ".mods-download".
std::vector<std::filesystem::path> cache_targets();

// Removes every target that is a real folder (not a link to one); answers the
// bytes freed, or the first removal error.
std::expected<std::uint64_t, OsError> clear_game_cache();

}  // namespace corvane
