#pragma once
// What the synchronisation job receives and what it answers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace corvane {

class Shell;

struct ModsSyncJob {
  Shell* shell = nullptr;  // receives "mods-progress"; none: no events
  std::string archive_url;
  std::optional<std::string> password;  // only when the server asks for one
  std::optional<std::string> drive_folder_id;
  std::filesystem::path profile_dir;
  // Origins (scheme and host) of the two Drive endpoints.
  std::string drive_folder_origin;
  std::string drive_download_origin;
  std::string ca_file;  // HttpRequest::ca_file, for every request of the job
};

struct ModsSyncResult {
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  bool fallback = false;
};

// A failed synchronisation, or one of its ranged reads: the text shown to the
// player, whether the server refused the password (answered with its own error
// code), and, from a ranged read, whether the answer's body had begun (the bytes
// that arrived are kept and only the rest is fetched again).
struct ModsSyncError {
  std::string text;
  bool password_refused = false;
  bool in_body = false;

  friend bool operator==(const ModsSyncError&, const ModsSyncError&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ModsSyncError& error) { return out << error.text; }
};

// Any other failure, from its text: the converter for CORVANE_TRY_OR.
inline ModsSyncError sync_failure(std::string text) { return ModsSyncError{.text = std::move(text)}; }

// Paths inside a server profile.
inline std::filesystem::path mods_dir_of(const std::filesystem::path& profile) {
  return profile / "Mods";
}
inline std::filesystem::path mods_download_dir_of(const std::filesystem::path& profile) {
  return profile / ".mods-download";
}
inline std::filesystem::path mods_state_path_of(const std::filesystem::path& profile) {
  return profile / "mods-state.json";
}

}  // namespace corvane
