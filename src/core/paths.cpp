#include "core/paths.hpp"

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

std::string path_text(const fs::path& path) {
  // Each maximal ill-formed subsequence becomes one U+FFFD.
  const std::string& bytes = path.native();
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t j = i + 1;
    bool ok = len != 0 && j < n && byte(j) >= lo && byte(j) <= hi;
    if (ok) {
      ++j;
      while (j < i + len && j < n && (byte(j) & 0xC0) == 0x80) ++j;
      ok = j == i + len;
    }
    if (ok) {
      out.append(bytes, i, len);
    } else {
      out += "\xEF\xBF\xBD";  // j stops at the first byte that does not fit
    }
    i = j;
  }
  return out;
}

}  // namespace corvane
