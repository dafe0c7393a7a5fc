/*
 * Implements the user-mod commands as changes run inside a task: run_user_mods_command runs the
 * change and starts the listing job that answers the call only if the change succeeds. Each change
 * first refuses while a game runs, then works on paths built from the user-mods folder and the
 * scopes taken from the server catalog, wrapping the file layer's failure text in the user_mods
 * error code.
 */
#include "mods/user/user_mod_commands.hpp"

#include <utility>

#include "core/paths.hpp"
#include "core/shell_api.hpp"
#include "core/try.hpp"
#include "game/guard.hpp"
#include "mods/user/optional_mod.hpp"
#include "mods/user/user_mod_files.hpp"
#include "mods/user/user_mods.hpp"

namespace corvane {

namespace {

// Wraps a plain failure text from the file layer as a command error under the user_mods code.
const WithCode user_mods_error{ErrorCode::user_mods};

}  // namespace

void run_user_mods_command(Call call, UserModsChange change) {
  run_task_step(
      std::move(call),
      [change = std::move(change)](const Call& started) {
        if (auto changed = change(*started.services); !changed) {
          started.answer(std::unexpected(changed.error()));
          return;
        }
        run_user_mods_job(started);
      },
      ErrorCode::user_mods);
}

std::expected<void, CommandError> add_user_mod(Services& services) {
  CORVANE_TRY(ensure_game_not_running(services.state));
  auto choice = CORVANE_TRY_OR(services.shell.choose_file("Файл мода", {user_mod_file_filter()}),
                               with_code(ErrorCode::io));
  // A cancelled chooser gives no file; that counts as success, and run_user_mods_command then
  // answers with the listing.
  if (!choice) return {};
  CORVANE_TRY_OR(add_user_mod_file(user_mods_dir(), mod_scopes(services.state.servers), *choice),
                 user_mods_error);
  return {};
}

std::expected<void, CommandError> move_user_mod(Services& services, const std::string& file,
                                                const std::string& from, const std::string& to) {
  CORVANE_TRY(ensure_game_not_running(services.state));
  const auto root = user_mods_dir();
  const auto scopes = mod_scopes(services.state.servers);
  const auto source = CORVANE_TRY_OR(mod_path_in_scope(root, scopes, from, file), user_mods_error);
  const auto target = CORVANE_TRY_OR(mod_path_in_scope(root, scopes, to, file), user_mods_error);
  // Both paths are the same, so there is nothing to move; otherwise move_user_mod_file would
  // refuse, because the target exists.
  if (source == target) return {};
  CORVANE_TRY_OR(move_user_mod_file(source, target), user_mods_error);
  return {};
}

std::expected<void, CommandError> remove_user_mod(Services& services, const std::string& file,
                                                  const std::string& scope) {
  CORVANE_TRY(ensure_game_not_running(services.state));
  const auto path = CORVANE_TRY_OR(
      mod_path_in_scope(user_mods_dir(), mod_scopes(services.state.servers), scope, file), user_mods_error);
  CORVANE_TRY_OR(remove_user_mod_file(path), user_mods_error);
  return {};
}

std::expected<void, CommandError> install_optional_mod(Services& services, const std::string& id) {
  CORVANE_TRY(ensure_game_not_running(services.state));
  // Only the one bundled mod can be installed; any other id answers as a missing mod.
  if (id != kOptionalModId) return std::unexpected(user_mods_error(std::string(kNoSuchMod)));
  CORVANE_TRY_OR(install_optional_mod_file(user_mods_dir(), mod_scopes(services.state.servers)),
                 user_mods_error);
  return {};
}

void run_user_mods_job(const Call& call) {
  run_job(call,
          [catalog = call.services->state.servers](Services&) -> CommandResult {
            return serialize_mods_view(read_user_mods(catalog));
          },
          ErrorCode::user_mods);
}

FileFilter user_mod_file_filter() { return {"Мод Vintage Story", {"*.[zZ][iI][pP]"}}; }

}  // namespace corvane
