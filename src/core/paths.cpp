#include "core/paths.hpp"

#include "core/utf8.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> absolute_env(const char* name) {
  auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] != '\0')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> xdg_data_dir() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".local/share";
  return std::nullopt;
}

std::optional<fs::path> xdg_cache_dir() {
  if (auto dir = absolute_env("XDG_CACHE_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".cache";
  return std::nullopt;
}

fs::path app_data_dir() {
  if (auto data = xdg_data_dir()) return *data / "Corvane";
  return fs::path(".") / "Corvane";
}

fs::path profiles_dir() { return app_data_dir() / "profiles"; }
fs::path settings_path() { return app_data_dir() / "settings.json"; }
fs::path user_mods_dir() { return app_data_dir() / "user-mods"; }

fs::path thumbnails_dir() {
  fs::path base = xdg_cache_dir().value_or(app_data_dir());
  return base / "Corvane" / "thumbnails";
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

}  // namespace corvane
