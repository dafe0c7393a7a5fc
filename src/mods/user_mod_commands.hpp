#pragma once
// The user-mod commands: list_user_mods, add_user_mod, move_user_mod,
// remove_user_mod and install_optional_mod.

#include "core/dispatcher.hpp"

namespace corvane {

// Answers the call with the listing, run as one job on the blocking pool; a job
// that ends without a result fails with "user_mods".
void run_user_mods_job(const Call& call);

void register_user_mod_commands(CommandTable& table);

}  // namespace corvane
