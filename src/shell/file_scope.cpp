#include "shell/file_scope.hpp"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/paths.hpp"
#include "shell/asset_server.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> xdg_config_dir() {
  const char* value = std::getenv("XDG_CONFIG_HOME");
  if (value != nullptr && value[0] == '/') return fs::path(value);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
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

bool inside(const fs::path& file, const fs::path& root) {
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *r) return false;
  }
  return f != file.end();  // strictly below the root
}

}  // namespace

std::optional<fs::path> xdg_pictures_dir() {
  auto home = home_dir();
  auto config = xdg_config_dir();
  if (!home || !config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view view = line;
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    constexpr std::string_view key = "XDG_PICTURES_DIR";
    if (!view.starts_with(key)) continue;
    view.remove_prefix(key.size());
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (view.empty() || view.front() != '=') continue;
    view.remove_prefix(1);
    found = user_dir_value(view, *home);  // the last entry wins
  }
  return found;
}

std::vector<fs::path> local_file_roots() {
  std::vector<fs::path> roots;
  if (auto pictures = xdg_pictures_dir()) roots.push_back(*pictures / "Vintagestory");
  if (auto cache = xdg_cache_dir()) roots.push_back(*cache / "Corvane" / "thumbnails");
  return roots;
}

std::optional<std::string_view> after_file_token(std::string_view url_path,
                                                 std::string_view token) {
  if (token.empty() || url_path.size() < token.size() + 2 || url_path[0] != '/' ||
      url_path[token.size() + 1] != '/')
    return std::nullopt;
  // Compared in constant time: the token is a secret.
  if (sodium_memcmp(url_path.data() + 1, token.data(), token.size()) != 0) return std::nullopt;
  return url_path.substr(token.size() + 1);
}

std::optional<fs::path> resolve_local_file(std::string_view url_path,
                                           const std::vector<fs::path>& roots) {
  if (url_path.starts_with('/')) url_path.remove_prefix(1);
  std::string decoded = percent_decode(url_path);
  if (decoded.empty() || decoded.find('\0') != std::string::npos) return std::nullopt;
  if (decoded.front() != '/') decoded.insert(decoded.begin(), '/');

  std::error_code ec;
  fs::path file = fs::canonical(fs::path(decoded), ec);
  if (ec || !fs::is_regular_file(file, ec) || ec) return std::nullopt;
  for (const fs::path& root : roots) {
    // The root's own links (a pictures folder that is a link, say) count as the
    // root: compare canonical forms.
    fs::path canonical_root = fs::weakly_canonical(root, ec);
    if (ec) continue;
    if (inside(file, canonical_root)) return file;
  }
  return std::nullopt;
}

}  // namespace corvane
