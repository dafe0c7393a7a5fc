#pragma once
// The folders of one profile's mods synchronisation, the step every
// synchronisation starts with, and the failure texts both download paths share.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {
class ProgressEmitter;
}

namespace corvane::mods {

// Failure texts of both download paths (the archive and the Drive fallback).
inline constexpr std::string_view kDownloadCutOff = "Загрузка оборвалась";
std::string downloaded_badly(std::string_view name);  // "Файл скачался с ошибкой: <name>"

// The folders and file of one profile's mods synchronisation.
struct ModsFolders {
  std::filesystem::path mods, download, state;
};

// The start of every synchronisation: creates the profile's mods folder, picks
// the download folder (staging_dir_for) and sends the "check" step.
std::expected<ModsFolders, std::string> begin_mods_sync(const std::filesystem::path& profile,
                                                        ProgressEmitter& progress);

// Where files are downloaded before a rename moves them into `mods`, which
// exists; a rename never crosses a mount. The profile's ".mods-download" when
// it lies on the mount of the folder that `mods` leads to (a folder of its own,
// or a link within the mount). When `mods` is a link to a folder on another
// mount: a ".mods-download" beside that folder, or inside it when the folder's
// parent lies on yet another mount (the folder is a mount point) or cannot be
// written.
std::filesystem::path staging_dir_for(const std::filesystem::path& profile,
                                      const std::filesystem::path& mods);

// Moves the verified download `name` from the download folder into Mods,
// replacing an older file. The failure is the system's text, except for a move
// across file systems, which the staging rules above prevent and which is told
// in the player's words naming the file.
std::expected<void, std::string> move_into_mods(const std::filesystem::path& download,
                                                const std::filesystem::path& mods, std::string_view name);

}  // namespace corvane::mods
