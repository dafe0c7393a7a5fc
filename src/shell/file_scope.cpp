#include "shell/file_scope.hpp"

#include <sodium.h>

#include <string>

#include "core/paths.hpp"
#include "shell/asset_server.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& file, const fs::path& root) {
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *r) return false;
  }
  return f != file.end();  // strictly below the root
}

}  // namespace

std::vector<fs::path> local_file_roots() {
  std::vector<fs::path> roots;
  if (auto screenshots = game_screenshots_dir()) roots.push_back(*screenshots);
  roots.push_back(thumbnails_dir());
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
