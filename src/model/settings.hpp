#pragma once
// The launcher settings ("settings.json"): record, defaults, reader and writer.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <unordered_map>

#include "core/guarded.hpp"
#include "core/os_error.hpp"
#include "core/writer_lock.hpp"

namespace corvane {

struct Settings {
  std::optional<std::string> gamePath;
  std::string selectedServer = "main";
  bool minimizeOnLaunch = true;
  bool useProxy = false;
  std::string launchArgs;
  bool embers = true;
  std::unordered_map<std::string, std::string> serverPasswords;
  std::unordered_map<std::string, std::string> serverAddresses;
  std::unordered_map<std::string, bool> serverAccess;
};

Settings default_settings();

// Never fails: any problem with the file gives default_settings().
Settings load_settings(const std::filesystem::path& path);

// Parses the bytes of a settings file; nullopt when they are not a valid file.
std::optional<Settings> parse_settings(std::string_view bytes);

// The exact bytes save_settings writes.
std::string serialize_settings(const Settings& settings);

// Callers hold the settings lock while calling this.
std::expected<void, OsError> save_settings(const Settings& settings,
                                           const std::filesystem::path& path);
// The same, for a caller that already holds the file's writer lock.
std::expected<void, OsError> save_settings(const Settings& settings,
                                           const std::filesystem::path& path,
                                           const WriterLock& turn);

// Changes the settings in memory and saves them. The file's writer lock is taken
// first, before the settings lock, so that while another launcher writes the
// file, readers of the settings in this process never wait for it; the change
// and the write then happen under both. The change stays in memory when the
// save fails (a later save writes it).
template <class Change>
std::expected<void, OsError> change_and_save_settings(Guarded<Settings>& settings,
                                                      const std::filesystem::path& path,
                                                      Change&& change) {
  auto turn = take_writer_lock(path);
  return settings.with([&](Settings& value) -> std::expected<void, OsError> {
    std::forward<Change>(change)(value);
    if (!turn) return std::unexpected(std::move(turn.error()));
    return save_settings(value, path, *turn);
  });
}

}  // namespace corvane
