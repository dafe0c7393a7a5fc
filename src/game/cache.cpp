#include "game/cache.hpp"

#include <sys/stat.h>

#include "core/paths.hpp"
#include "game/guard.hpp"

namespace corvane {

namespace fs = std::filesystem;

std::uint64_t dir_size(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode))
      total += dir_size(it->path());
    else
      total += static_cast<std::uint64_t>(info.st_size);
  }
  return total;
}

std::vector<fs::path> cache_targets() {
  std::vector<fs::path> targets{thumbnails_dir()};
  std::error_code ec;
  fs::directory_iterator it(profiles_dir(), ec);
  if (ec) return targets;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A profile entry that is a link would lead the removal out of the profiles.
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISLNK(info.st_mode)) continue;
    targets.push_back(it->path() / "Cache");
    targets.push_back(it->path() / ".mods-download");
  }
  return targets;
}

std::expected<std::uint64_t, OsError> clear_game_cache() {
  std::uint64_t total = 0;
  for (const auto& target : cache_targets()) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    std::uint64_t size = dir_size(target);
    std::error_code ec;
    // remove_all removes a link inside the folder as a link, never what it points to.
    fs::remove_all(target, ec);
    // The library reports errno values.
    if (ec) return std::unexpected(OsError{"remove", target, ec.value()});
    total += size;
  }
  return total;
}

}  // namespace corvane
