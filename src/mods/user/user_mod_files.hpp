#pragma once
// The file changes behind the user-mod commands: adding a mod archive into the
// right scope, moving one between scopes and removing one.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/user/mod_info.hpp"

namespace corvane {

namespace user_mod_text {
inline constexpr std::string_view kNeedZip = "Нужен файл мода в формате .zip";
inline constexpr std::string_view kTargetExists = "В этой папке уже есть мод с таким именем файла";
std::string server_only(std::string_view name);
std::string needs_server(std::string_view name);
}  // namespace user_mod_text

// Checks the archive, then copies it into the scope of the last older copy of the
// same mod (ids equal in ASCII case) or into "all", replacing the older copies.
// Answers the mod's description, or the failure text; nothing is rolled back.
std::expected<ModInfo, std::string> add_user_mod_file(const std::filesystem::path& user_mods,
                                                      const std::vector<std::string>& scopes,
                                                      const std::filesystem::path& source);

// Moves a mod file from one scope folder to another; never replaces a file at the
// target, even one that appears while the move runs. A symbolic link there that
// leads nowhere counts as no file and is replaced.
std::expected<void, std::string> move_user_mod_file(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

// Deletes that one file (never a folder's content).
std::expected<void, std::string> remove_user_mod_file(const std::filesystem::path& path);

}  // namespace corvane
