#pragma once
// The launcher settings ("settings.json"): record, defaults, reader and writer.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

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
std::expected<void, std::error_code> save_settings(const Settings& settings,
                                                   const std::filesystem::path& path);

}  // namespace corvane
