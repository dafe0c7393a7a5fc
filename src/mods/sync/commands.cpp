/*
 * Handles the sync_mods command. plan_sync reads the selected server's settings and either
 * refuses, finds nothing to do, or builds a ModsSyncJob. On a spawned task the handler then sets
 * the shared modsSyncBusy flag so two runs never overlap, and hands the job to run_job. The busy
 * flag is released through the callback given to run_job. The answer is a JSON object with the
 * updated and removed counts and the fallback flag.
 */
#include "mods/sync/commands.hpp"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/busy_flag.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "game/guard.hpp"
#include "mods/sync/sync.hpp"

namespace corvane {

namespace {

// An empty result ({}) gives 0, 0 and false; that is the answer when there is nothing to
// synchronise.
nlohmann::json result_json(const ModsSyncResult& result) {
  return nlohmann::ordered_json{{"updated", result.updated},
                        {"removed", result.removed},
                        {"fallback", result.fallback}};
}

// A refused password gets its own code, mods_password, so the caller can tell it apart from every
// other sync failure (mods_sync); the error's text is moved into the command error.
CommandError failure_error(ModsSyncError error) {
  return command_error_new(error.password_refused ? ErrorCode::mods_password : ErrorCode::mods_sync,
                           std::move(error.text));
}

// The steps before the job: the job to run, nothing to do (no server, no
// archive, a game running), or a refusal.
std::expected<std::optional<ModsSyncJob>, CommandError> plan_sync(Services& services) {
  AppState& state = services.state;
  // The selected server's name is copied out of the settings; if no server matches it, there is
  // nothing to do, which is not an error.
  const std::string selected = state.settings.with([](const Settings& s) { return s.selectedServer; });
  const ServerConfig* server = state.find_server(selected);
  if (server == nullptr) return std::nullopt;
  std::optional<std::string> password;
  // The stored password is looked up only when the server requires one; with no entry for the
  // server id, password stays empty.
  if (server->modsPassword) {
    password = state.settings.with([&](const Settings& s) -> std::optional<std::string> {
      auto it = s.serverPasswords.find(server->id);
      if (it == s.serverPasswords.end()) return std::nullopt;
      return it->second;
    });
  }
  // This check comes before the game-running check, so a missing password is refused even while a
  // game runs.
  if (server->modsArchive && server->modsPassword && !password)
    return std::unexpected(command_error_new(ErrorCode::mods_password, "Не указан пароль сервера"));
  if (!server->modsArchive) return std::nullopt;
  // A running game makes the sync a no-op rather than an error.
  if (is_game_running(state)) return std::nullopt;

  ModsSyncJob job;
  job.shell = &services.shell;
  job.archive_url = *server->modsArchive;
  job.password = std::move(password);
  job.drive_folder_id = server->modsFolder;
  // Each server gets its own profile folder, named by its id under profiles_dir.
  job.profile_dir = profiles_dir() / server->id;
  job.drive_folder_origin = services.endpoints.drive_folder_origin;
  job.drive_download_origin = services.endpoints.drive_download_origin;
  job.ca_file = services.endpoints.ca_file;
  return job;
}

void handle_sync_mods(Call call) {
  Runtime& runtime = call.services->runtime;
  // The call is moved into the task. Any exception thrown while planning or starting the job
  // becomes a mods_sync rejection.
  runtime.spawn([call = std::move(call)]() mutable {
    try {
      Services& services = *call.services;
      auto job = plan_sync(services);
      if (!job) {
        call.answer(std::unexpected(std::move(job.error())));
        return;
      }
      // The plan succeeded, but no job is needed, so the answer reports zeros.
      if (!*job) {
        call.answer(result_json({}));
        return;
      }
      // exchange returns the previous value, so true means another sync already holds the flag.
      // The flag is set only after planning, so a refused or empty plan never leaves it set.
      if (services.state.modsSyncBusy.exchange(true)) {
        call.answer(std::unexpected(command_error_new(ErrorCode::mods_busy, "Моды уже обновляются")));
        return;
      }
      // It is held by a shared_ptr so that the release callback can be copied; busy->release()
      // runs in the callback passed to run_job.
      auto busy = std::make_shared<BusyRelease>(services.state.modsSyncBusy);
      run_job(
          call,
          [job = std::move(**job)](Services&) -> CommandResult {
            // Failures from sync_server_mods are turned into command errors by failure_error.
            return result_json(CORVANE_TRY_OR(sync_server_mods(job), failure_error));
          },
          ErrorCode::mods_sync, [busy] { busy->release(); });
    } catch (...) {
      reject_with_current_exception(call, ErrorCode::mods_sync);
    }
  });
}

}  // namespace

// Binds CommandId::sync_mods to its handler in the dispatcher's table.
void register_mods_sync_commands(CommandTable& table) {
  table.set(CommandId::sync_mods, &handle_sync_mods);
}

}  // namespace corvane
