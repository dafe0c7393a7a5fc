#pragma once
// The player's own mods: the scope folders below "user-mods", their listing and the
// view that answers every user-mod command.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/app_state.hpp"
#include "mods/user/mod_info.hpp"

namespace corvane {

struct UserMod {
  std::string file;
  std::string scope;
  std::optional<ModInfo> info;
  bool inServerBuild = false;
};

struct OptionalMod {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> steps;
  bool installed = false;
};

struct ModsView {
  std::vector<UserMod> mods;
  std::vector<std::pair<std::string, std::string>> scopes;  // id, label
  std::vector<OptionalMod> optional;
};

inline constexpr std::string_view kAllScope = "all";
inline constexpr std::string_view kAllScopeLabel = "Оба сервера";
inline constexpr std::string_view kNoSuchMod = "Такого мода нет";

// "all", then every catalog server's id in catalog order.
std::vector<std::string> mod_scopes(const std::vector<ServerConfig>& catalog);

// The folder's mod files sorted by their Unicode lower-case form (UTF-8 bytes,
// stable); a missing or unreadable folder gives none.
std::vector<std::string> list_zip_files(const std::filesystem::path& folder);

// The listing over the user-mods folder and the server profiles. Reads only.
ModsView read_user_mods(const std::vector<ServerConfig>& catalog);

// Compact JSON in the view's member order.
nlohmann::ordered_json serialize_mods_view(const ModsView& view);

// The path of a mod file in a known scope, or "Такого мода нет". Looks at no disk.
std::expected<std::filesystem::path, std::string> mod_path_in_scope(
    const std::filesystem::path& user_mods, const std::vector<std::string>& scopes,
    std::string_view scope, std::string_view file);

}  // namespace corvane
