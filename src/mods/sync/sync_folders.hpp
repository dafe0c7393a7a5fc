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

// The start of every synchronisation: creates the profile's mods folder and sends
// the "check" step.
std::expected<ModsFolders, std::string> begin_mods_sync(const std::filesystem::path& profile,
                                                        ProgressEmitter& progress);

}  // namespace corvane::mods
