/*
 * Builds the user-mod listing from disk and resolves the paths that commands use. There is one
 * folder per scope below the user-mods root: "all" first, then one per catalog server.
 * list_zip_files gives each folder's safe archive names in folded order. read_user_mods reads each
 * archive's description and matches it against the mods in the server profiles, and
 * serialize_mods_view turns the result into the JSON answer.
 */
#include "mods/user/user_mods.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/fold.hpp"
#include "core/paths.hpp"
#include "core/unique_dir.hpp"
#include "core/utf8.hpp"
#include "mods/safe_name.hpp"
#include "mods/user/optional_mod.hpp"

namespace corvane {

namespace fs = std::filesystem;

std::vector<std::string> mod_scopes(const std::vector<ServerConfig>& catalog) {
  // The order matters: add_user_mod_file lets the last scope that holds an older copy win, so a
  // server scope beats "all".
  std::vector<std::string> scopes{std::string(kAllScope)};
  for (const auto& server : catalog) scopes.push_back(server.id);
  return scopes;
}

namespace {

// Walks a folder listing and yields the names of regular files (symbolic links not
// followed) that are safe mod file names; invalid UTF-8 becomes U+FFFD.
class ZipFileWalk {
 public:
  // A folder that cannot be opened leaves dir_ empty, and the walk then yields nothing.
  explicit ZipFileWalk(const fs::path& folder) : dir_(UniqueDir::open(folder.c_str())) {}

  std::optional<std::string> next_safe_zip_file() {
    if (!dir_) return std::nullopt;
    while (const dirent* entry = dir_.next()) {
      bool regular = entry->d_type == DT_REG;
      // The listing gives no type for this entry, so it is looked up without following links; an
      // entry that fails the lookup is skipped.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(dir_.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        regular = S_ISREG(info.st_mode);
      }
      if (!regular) continue;
      std::string name = lossy_utf8(entry->d_name);
      if (is_safe_mod_file_name(name)) return name;
    }
    return std::nullopt;
  }

 private:
  UniqueDir dir_;
};

}  // namespace

std::vector<std::string> list_zip_files(const fs::path& folder) {
  struct Named {
    std::string key;
    std::string name;
  };
  std::vector<Named> found;
  ZipFileWalk walk(folder);
  while (auto name = walk.next_safe_zip_file()) {
    // The stable sort on the folded key keeps names that fold alike, such as A.zip and a.zip, in
    // the order the folder listed them.
    std::string key = unicode_lower(*name);
    found.push_back({std::move(key), std::move(*name)});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Named& a, const Named& b) { return a.key < b.key; });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& item : found) names.push_back(std::move(item.name));
  return names;
}

ModsView read_user_mods(const std::vector<ServerConfig>& catalog) {
  ModsView view;
  view.scopes.emplace_back(std::string(kAllScope), std::string(kAllScopeLabel));
  for (const auto& server : catalog) view.scopes.emplace_back(server.id, server.name);

  // One build per server: the lower-cased ids of its profile's mods.
  std::vector<std::set<std::string>> builds;
  builds.reserve(catalog.size());
  for (const auto& server : catalog) {
    std::set<std::string> build;
    const fs::path mods = profiles_dir() / server.id / "Mods";
    // A missing Mods folder gives an empty build, and archives whose description cannot be read
    // are left out.
    for (const auto& file : list_zip_files(mods))
      if (auto info = read_mod_info(mods / file)) build.insert(unicode_lower(info->modId));
    builds.push_back(std::move(build));
  }

  const fs::path root = user_mods_dir();
  for (const auto& [scope, label] : view.scopes) {
    const fs::path folder = root / scope;
    for (auto& file : list_zip_files(folder)) {
      UserMod mod;
      mod.scope = scope;
      // An archive whose description fails is still listed, with no info, and is never in a server
      // build.
      if (auto info = read_mod_info(folder / file)) mod.info = std::move(*info);
      if (mod.info) {
        const std::string id = unicode_lower(mod.info->modId);
        // A mod in "all" is checked against every server's build, and one in a server scope only
        // against that server's. Example: with catalog [a, b] and a mod in scope b whose id is
        // only in a's build, k=0 is not served and k=1 lacks the id, so the flag stays false.
        for (std::size_t k = 0; k < catalog.size() && !mod.inServerBuild; ++k) {
          const bool served = scope == kAllScope || catalog[k].id == scope;
          mod.inServerBuild = served && builds[k].contains(id);
        }
      }
      mod.file = std::move(file);
      view.mods.push_back(std::move(mod));
    }
  }
  view.optional.push_back(optional_mod_entry(view.mods));
  return view;
}

nlohmann::ordered_json serialize_mods_view(const ModsView& view) {
  using nlohmann::ordered_json;
  ordered_json mods = ordered_json::array();
  for (const auto& mod : view.mods) {
    mods.push_back(ordered_json{{"file", mod.file},
                                {"scope", mod.scope},
                                {"info", mod.info ? mod_info_json(*mod.info) : ordered_json()},
                                {"inServerBuild", mod.inServerBuild}});
  }
  ordered_json scopes = ordered_json::array();
  for (const auto& [id, label] : view.scopes) scopes.push_back(ordered_json::array({id, label}));
  ordered_json optional = ordered_json::array();
  for (const auto& entry : view.optional) {
    optional.push_back(ordered_json{{"id", entry.id},
                                    {"name", entry.name},
                                    {"description", entry.description},
                                    {"steps", entry.steps},
                                    {"installed", entry.installed}});
  }
  return ordered_json{{"mods", std::move(mods)},
                      {"scopes", std::move(scopes)},
                      {"optional", std::move(optional)}};
}

std::expected<fs::path, std::string> mod_path_in_scope(const fs::path& user_mods,
                                                       const std::vector<std::string>& scopes,
                                                       std::string_view scope,
                                                       std::string_view file) {
  // The scope must be one of the given scopes and the name must pass is_safe_mod_file_name; either
  // failure gives the same missing-mod text.
  const bool known = std::find(scopes.begin(), scopes.end(), scope) != scopes.end();
  if (!known || !is_safe_mod_file_name(file)) return std::unexpected(std::string(kNoSuchMod));
  return user_mods / std::string(scope) / std::string(file);
}

}  // namespace corvane
