#pragma once
// The bodies of the user-mod commands (list_user_mods, add_user_mod,
// move_user_mod, remove_user_mod, install_optional_mod): each makes its file
// change inside the command's task, then answers with the fresh listing.

#include <expected>
#include <functional>
#include <string>

#include "core/call.hpp"
#include "core/command_error.hpp"
#include "core/shell_api.hpp"

namespace corvane {

// Answers the call with the listing, run as one job on the blocking pool; a job
// that throws fails with "user_mods" and the exception's text.
void run_user_mods_job(const Call& call);

// Runs the change as a task; its error answers the call, else the listing does.
using UserModsChange = std::function<std::expected<void, CommandError>(Services&)>;
void run_user_mods_command(Call call, UserModsChange change);

// The changes. Each first refuses while a game runs.
std::expected<void, CommandError> add_user_mod(Services& services);
std::expected<void, CommandError> move_user_mod(Services& services, const std::string& file,
                                                const std::string& from, const std::string& to);
std::expected<void, CommandError> remove_user_mod(Services& services, const std::string& file,
                                                  const std::string& scope);
std::expected<void, CommandError> install_optional_mod(Services& services, const std::string& id);

// The file chooser's one filter, "Мод Vintage Story": ".zip" in any letter case
// (the desktop's patterns are case-sensitive, and Mod.ZIP is a mod file too).
FileFilter user_mod_file_filter();

}  // namespace corvane
