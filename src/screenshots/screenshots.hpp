#pragma once
// The game's screenshots folder and what it holds.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.hpp"
#include "core/files.hpp"
#include "core/os_error.hpp"

namespace corvane {

struct ScreenshotEntry {
  std::string name;             // the file name, invalid UTF-8 replaced by U+FFFD
  std::filesystem::path path;   // folder joined with the name as stored on disk
  std::uint64_t modified = 0;   // whole seconds since 1970; 0 before that
  std::uint64_t size = 0;
  std::optional<std::filesystem::path> thumb;
};

// "<pictures>/Vintagestory", or "no_pictures" when the pictures folder is unknown.
std::expected<std::filesystem::path, CommandError> screenshots_dir();

// A name ending in .png, .jpg, .jpeg or .webp, ASCII case ignored.
bool is_screenshot_file(std::string_view name);

// The regular files of the folder that are screenshots, newest first (equal times:
// names in descending byte order). A missing folder is an empty list.
std::expected<std::vector<ScreenshotEntry>, OsError> scan_screenshots(
    const std::filesystem::path& folder);

// The entry scan_screenshots would list first under `name`, found without reading
// the whole folder; none when the listing holds no such name. Fails as the
// listing does.
std::expected<std::optional<ScreenshotEntry>, OsError> find_screenshot(const std::filesystem::path& folder,
                                                                       std::string_view name);

// Opens the screenshot at `path` for reading as the listing sees it: a link in its
// place is not followed (ELOOP), and only a regular file is taken (a folder fails
// with EISDIR, anything else with EINVAL), judged on the descriptor that is then
// read. So the file decoded is the one that was checked, even when the name is
// swapped for a link to a picture elsewhere in between. Never waits for a peer.
std::expected<RegularFile, OsError> open_screenshot(const std::filesystem::path& path);

// The listing answer: [{"name","path","modified","size","thumb"}...]. Fails with
// the plain text "path contains invalid UTF-8 characters" when a path is not UTF-8.
std::expected<nlohmann::ordered_json, std::string> screenshots_json(std::vector<ScreenshotEntry> entries);

}  // namespace corvane
