#pragma once
// Finds and reads a mod's description, "modinfo.json", inside its ZIP archive on
// disk. Only the records needed are read; the rest of the archive is never
// decompressed.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

namespace mod_archive_text {
inline constexpr std::string_view kNotArchive = "Это не архив мода";
inline constexpr std::string_view kNoDescription =
    "В архиве нет modinfo.json, это не мод Vintage Story";
inline constexpr std::string_view kUnreadable = "Не удалось прочитать modinfo.json";
inline constexpr std::string_view kEncrypted =
    "unsupported Zip archive: Password required to decrypt file";
inline constexpr std::string_view kMethod =
    "unsupported Zip archive: Compression method not supported";
inline constexpr std::string_view kLocalHeader = "invalid Zip archive: Invalid local file header";
inline constexpr std::string_view kIo = "i/o error";
inline constexpr std::string_view kAes = "provided password is incorrect";
}  // namespace mod_archive_text

// At most this much of the description is read.
inline constexpr std::size_t kDescriptionCap = 1 << 20;

// The description's text (UTF-8, at most kDescriptionCap bytes), or the failure text.
std::expected<std::string, std::string> read_mod_description(const std::filesystem::path& archive);

// The same over an open descriptor (not closed here).
std::expected<std::string, std::string> read_mod_description_fd(int fd);

}  // namespace corvane
