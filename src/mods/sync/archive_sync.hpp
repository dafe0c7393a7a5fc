#pragma once
// The archive path: bring a profile's Mods folder in line with the server's mods
// archive, fetching only the byte ranges of entries that differ.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/sync/job.hpp"
#include "mods/sync/progress.hpp"
#include "mods/sync/remote_archive.hpp"

namespace corvane {

inline constexpr std::uint64_t kGroupGapLimit = 1'048'576;

// Sorts by local header offset (stable) and sets every region end: the next
// entry's offset, the directory offset for the last. An entry whose header and
// data cannot fit in its region makes the archive corrupt.
std::expected<void, std::string> assign_regions(std::vector<ArchiveEntry>& entries,
                                                std::uint64_t directory_offset);

// The entries (sorted) whose file in Mods is missing, of another size, unreadable
// or of another CRC-32.
std::vector<ArchiveEntry> next_crc_mismatch(const std::vector<ArchiveEntry>& sorted,
                                            const std::filesystem::path& mods_dir);

// Index one past the last entry of the group that starts at first.
std::size_t group_end(const std::vector<ArchiveEntry>& list, std::size_t first);

std::expected<ModsSyncResult, ModsSyncError> sync_from_archive(const ArchiveRequest& request,
                                                             const std::filesystem::path& profile,
                                                             ProgressEmitter& progress);

}  // namespace corvane
