#include "mods/user/user_mod_commands.hpp"

#include <utility>

#include "core/paths.hpp"
#include "core/shell_api.hpp"
#include "game/guard.hpp"
#include "mods/user/optional_mod.hpp"
#include "mods/user/user_mod_files.hpp"
#include "mods/user/user_mods.hpp"

namespace corvane {

namespace {

CommandError user_mods_error(std::string text) {
  return command_error_new("user_mods", std::move(text));
}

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
      "user_mods");
}

std::expected<void, CommandError> add_user_mod(Services& services) {
  if (auto guard = ensure_game_not_running(services.state); !guard) return guard;
  auto choice = services.shell.choose_file("Файл мода", {user_mod_file_filter()});
  if (!choice) return std::unexpected(command_error_new("io", choice.error()));
  if (!*choice) return {};
  auto added = add_user_mod_file(user_mods_dir(), mod_scopes(services.state.servers), **choice);
  if (!added) return std::unexpected(user_mods_error(added.error()));
  return {};
}

std::expected<void, CommandError> move_user_mod(Services& services, const std::string& file,
                                                const std::string& from, const std::string& to) {
  if (auto guard = ensure_game_not_running(services.state); !guard) return guard;
  const auto root = user_mods_dir();
  const auto scopes = mod_scopes(services.state.servers);
  auto source = mod_path_in_scope(root, scopes, from, file);
  if (!source) return std::unexpected(user_mods_error(source.error()));
  auto target = mod_path_in_scope(root, scopes, to, file);
  if (!target) return std::unexpected(user_mods_error(target.error()));
  if (*source == *target) return {};
  if (auto moved = move_user_mod_file(*source, *target); !moved)
    return std::unexpected(user_mods_error(moved.error()));
  return {};
}

std::expected<void, CommandError> remove_user_mod(Services& services, const std::string& file,
                                                  const std::string& scope) {
  if (auto guard = ensure_game_not_running(services.state); !guard) return guard;
  auto path = mod_path_in_scope(user_mods_dir(), mod_scopes(services.state.servers), scope, file);
  if (!path) return std::unexpected(user_mods_error(path.error()));
  if (auto removed = remove_user_mod_file(*path); !removed)
    return std::unexpected(user_mods_error(removed.error()));
  return {};
}

std::expected<void, CommandError> install_optional_mod(Services& services, const std::string& id) {
  if (auto guard = ensure_game_not_running(services.state); !guard) return guard;
  if (id != kOptionalModId) return std::unexpected(user_mods_error(std::string(kNoSuchMod)));
  auto installed = install_optional_mod_file(user_mods_dir(), mod_scopes(services.state.servers));
  if (!installed) return std::unexpected(user_mods_error(installed.error()));
  return {};
}

void run_user_mods_job(const Call& call) {
  run_job(call,
          [catalog = call.services->state.servers](Services&) -> CommandResult {
            return serialize_mods_view(read_user_mods(catalog));
          },
          "user_mods");
}

FileFilter user_mod_file_filter() { return {"Мод Vintage Story", {"*.[zZ][iI][pP]"}}; }

}  // namespace corvane
