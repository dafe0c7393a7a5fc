#pragma once
// The user-mod commands: list_user_mods, add_user_mod, move_user_mod,
// remove_user_mod and install_optional_mod.

#include "core/dispatcher.hpp"
#include "core/shell_api.hpp"

namespace corvane {

// Answers the call with the listing, run as one job on the blocking pool; a job
// that ends without a result fails with "user_mods".
void run_user_mods_job(const Call& call);

void register_user_mod_commands(CommandTable& table);

// The file chooser's one filter, "Мод Vintage Story": ".zip" in any letter case
// (the desktop's patterns are case-sensitive, and Mod.ZIP is a mod file too).
FileFilter user_mod_file_filter();

}  // namespace corvane
