#pragma once
// Server profiles: one game data folder per server, brought up to date before every
// launch and every read or write of the game's client settings.

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/os_error.hpp"
#include "core/writer_lock.hpp"
#include "model/app_state.hpp"

namespace corvane {

// The account members carried between data folders, in this order; the first
// three are the login keys.
inline constexpr std::array<std::string_view, 7> kAccountKeys = {
    "sessionkey", "sessionsignature", "playeruid", "playername",
    "mptoken",    "useremail",        "entitlements"};

// The UTF-16LE bytes of a UTF-8 text (code points above U+FFFF as surrogate
// pairs), produced one byte at a time.
class Utf16leBytes {
 public:
  explicit Utf16leBytes(std::string_view utf8) : text_(utf8) {}
  std::optional<unsigned char> next_utf16le_byte();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  unsigned char pending_[4] = {};
  int pending_count_ = 0;
  int pending_at_ = 0;
};

// "fplayclientsettings.json" when the game's "VintagestoryLib.dll" holds that name
// in UTF-16LE at any byte offset, else "clientsettings.json".
std::string client_settings_file_name(const std::filesystem::path& game_folder);

// The same for the configured game folder ("clientsettings.json" when none is set).
// Takes the settings lock only to copy gamePath.
std::string current_client_settings_file_name(AppState& state);

// The game's own data folder ("VintagestoryData" under the XDG configuration
// folder); none without a home folder.
std::optional<std::filesystem::path> game_data_dir();

// The game's client settings files nest a few levels. A file nested deeper than
// this is refused when read: writing it back takes a stack frame and an indent
// per level.
inline constexpr std::size_t kClientSettingsDepthLimit = 512;

// The JSON object of a client settings file's bytes, or none (not JSON, not an
// object, nested past kClientSettingsDepthLimit).
std::optional<nlohmann::json> parse_json_object(std::string_view text);

// The JSON object stored in folder/file_name, or none (missing, unreadable, or
// refused by parse_json_object).
std::optional<nlohmann::json> read_json_object(const std::filesystem::path& folder,
                                               std::string_view file_name);

// The member under key as an object, inserted (or replacing a non-object) when needed.
nlohmann::json& object_member_mut(nlohmann::json& object, std::string_view key);

// Creates the profile's Mods folder and both user-mod folders, writes "modPaths",
// seeds a new profile from the game's own data folder and copies the newest login
// in. Answers the profile folder. Holds the file's writer lock from the read to
// the write. While another process holds it, a file that needs no change is left
// as it stands and the profile answered at once; otherwise the wait for the lock
// lasts at most `patience` and then fails with the text naming the lock file.
// Blocks while this process writes the file: command bodies call it from a
// blocking job.
std::expected<std::filesystem::path, OsError> prepare_server_profile(
    const std::vector<ServerConfig>& servers, std::string_view server_id,
    std::string_view file_name, std::chrono::milliseconds patience = kWriterLockPatience);
// The same, for a caller that holds the writer lock of the profile's file
// (profiles_dir() / server_id / file_name) around a longer change of it.
std::expected<std::filesystem::path, OsError> prepare_server_profile(
    const std::vector<ServerConfig>& servers, std::string_view server_id,
    std::string_view file_name, const WriterLock& turn);

}  // namespace corvane
