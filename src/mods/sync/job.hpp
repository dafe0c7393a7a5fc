#pragma once
// What the synchronisation job receives and what it answers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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
};

struct ModsSyncResult {
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  bool fallback = false;
};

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
