#pragma once
// The launcher settings ("settings.json"): record, defaults, reader and writer.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <unordered_map>

#include "core/files.hpp"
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

// The bytes of the settings file for the record.
std::string serialize_settings(const Settings& settings);

// Changes the settings in memory and saves them. The file's writer lock is taken
// first and held until the file is written, so saves of this process go one at
// a time, in the order of their changes, and the file always holds one whole
// record. The settings lock is held only for the change and the record's
// serialisation: readers of the settings never wait for the disk, nor for
// another launcher's turn. The change stays in memory when the save fails (a
// later save writes it). Blocks while earlier saves finish: command bodies call
// it from a blocking job.
template <class Change>
std::expected<void, OsError> change_and_save_settings(Guarded<Settings>& settings,
                                                      const std::filesystem::path& path,
                                                      Change&& change) {
  auto turn = take_writer_lock(path);
  const std::string bytes = settings.with([&](Settings& value) {
    std::forward<Change>(change)(value);
    return serialize_settings(value);
  });
  if (!turn) return std::unexpected(std::move(turn.error()));
  return write_file_atomic(path, bytes, *turn);
}

}  // namespace corvane
