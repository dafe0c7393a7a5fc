#include "game/folder.hpp"

#include <sys/stat.h>

#include <array>

#include "core/paths.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Follows symbolic links: a link to the real file counts, a broken link does not.
bool is_regular_file_followed(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool is_game_folder(const fs::path& folder) {
  if (!is_regular_file_followed(folder / "Vintagestory")) return false;
  return is_regular_file_followed(folder / "VintagestoryAPI.dll");
}

std::vector<fs::path> game_folder_candidates() {
  std::vector<fs::path> out;
  if (auto home = home_dir()) {
    out.push_back(*home / "ApplicationData" / "Vintagestory");
    out.push_back(*home / ".local/share/Vintagestory");
    out.push_back(*home / ".local/share/vintagestory");
    out.push_back(*home / "Games/Vintagestory");
    out.push_back(*home / "Games/vintagestory");
  }
  out.emplace_back("/opt/vintagestory");
  out.emplace_back("/usr/share/vintagestory");
  return out;
}

void normalise_game_path(Settings& settings) {
  if (settings.gamePath && is_game_folder(fs::path(*settings.gamePath))) return;
  for (const auto& candidate : game_folder_candidates()) {
    if (is_game_folder(candidate)) {
      settings.gamePath = path_text(candidate);
      return;
    }
  }
  // A stored folder that lost its game files is forgotten when nothing else is found.
  settings.gamePath.reset();
}

}  // namespace corvane
