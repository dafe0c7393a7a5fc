/*
 * Finds the launcher's folders under the XDG base directories. The fallbacks are the home folder
 * from HOME or the password database. The pictures folder comes from user-dirs.dirs in the config
 * folder. Every function looks its folder up afresh from the environment and files on each call,
 * with nothing cached.
 */
#include "core/paths.hpp"

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Only a non-empty absolute value counts, so a relative XDG_DATA_HOME is ignored as if unset.
std::optional<fs::path> absolute_env(const char* name) {
  auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

// One value of user-dirs.dirs: "$HOME/..." or an absolute path, in double
// quotes, with backslash escapes.
std::optional<fs::path> user_dir_value(std::string_view raw, const fs::path& home) {
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  if (raw.empty() || raw.front() != '"') return std::nullopt;
  raw.remove_prefix(1);
  std::string text;
  bool closed = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash keeps the next byte as it is, so \" puts a quote into the path instead of
    // closing it.
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      text += raw[++i];
    } else if (raw[i] == '"') {
      closed = true;
      break;
    } else {
      text += raw[i];
    }
  }
  if (!closed) return std::nullopt;
  fs::path dir;
  if (text.starts_with("$HOME")) {
    std::string_view rest = std::string_view(text).substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    dir = rest.empty() ? home : home / std::string(rest);
  } else if (text.starts_with("/")) {
    dir = text;
  } else {
    return std::nullopt;
  }
  // An entry that names the home folder itself means "no such folder".
  if (dir.lexically_normal() == home.lexically_normal() ||
      dir.lexically_normal() == (home / "").lexically_normal())
    return std::nullopt;
  return dir;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
  // sysconf answers -1 when there is no fixed size; the buffer is then 16384 bytes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can succeed with found null when the user has no entry. That, an error, or an empty
  // home folder gives nullopt.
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

std::optional<fs::path> xdg_config_dir() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> xdg_pictures_dir() {
  auto home = home_dir();
  auto config = xdg_config_dir();
  if (!home || !config) return std::nullopt;
  auto text = read_file(*config / "user-dirs.dirs");
  if (!text) return std::nullopt;
  std::optional<fs::path> found;
  for (std::string_view view : split_lines(*text)) {
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    constexpr std::string_view key = "XDG_PICTURES_DIR";
    if (!view.starts_with(key)) continue;
    view.remove_prefix(key.size());
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (view.empty() || view.front() != '=') continue;
    view.remove_prefix(1);
    // A later entry replaces an earlier one even when it is invalid, leaving nullopt. Longer keys
    // such as XDG_PICTURES_DIRX fail the '=' check and are skipped.
    found = user_dir_value(view, *home);  // the last entry wins
  }
  return found;
}

fs::path app_data_dir() {
  if (auto data = xdg_data_dir()) return *data / "Corvane";
  // Without any data folder the path is relative, ./Corvane, resolved against the working
  // directory.
  return fs::path(".") / "Corvane";
}

fs::path profiles_dir() { return app_data_dir() / "profiles"; }
fs::path settings_path() { return app_data_dir() / "settings.json"; }
fs::path user_mods_dir() { return app_data_dir() / "user-mods"; }

std::optional<fs::path> game_screenshots_dir() {
  auto pictures = xdg_pictures_dir();
  if (!pictures) return std::nullopt;
  return *pictures / "Vintagestory";
}

fs::path thumbnails_dir() {
  // Falls back to the data folder itself, giving for example ./Corvane/Corvane/thumbnails when no
  // folder is known.
  fs::path base = xdg_cache_dir().value_or(app_data_dir());
  return base / "Corvane" / "thumbnails";
}

// The native path bytes as text, with invalid UTF-8 replaced by lossy_utf8 rather than refused.
std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

}  // namespace corvane
