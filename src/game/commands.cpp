/*
 * Registers the bodies of the seven game commands in the command table, each wrapped in a runner
 * that decides where it runs. Folder choice goes to run_task, the logs folder runs inline, and
 * everything that touches a profile file or game processes runs through run_task_with_job with an
 * ErrorCode given alongside. The handlers keep no state of their own. They only read arguments
 * where a command has them and hand the state or the Services to the body.
 */
#include "game/commands.hpp"

#include "core/files.hpp"
#include "core/try.hpp"
#include "game/cache.hpp"
#include "game/choose_folder.hpp"
#include "game/client_settings.hpp"
#include "game/guard.hpp"
#include "game/launch.hpp"
#include "game/logs_folder.hpp"
#include "model/app_state.hpp"

namespace corvane {

namespace {

void handle_choose_game_folder(Call call) {
  run_task(std::move(call), [](Services& s) { return choose_game_folder(s); });
}

// The commands that prepare a profile wait for its file's turn (behind this
// launcher's other writes of it, or another launcher) in a blocking job, so that
// a queue of them never holds the scheduler.

void handle_get_client_settings(Call call) {
  run_task_with_job(
      std::move(call), [](Services& s) { return get_client_settings(s.state); }, ErrorCode::io);
}

void handle_set_client_setting(Call call) {
  // When the arguments can't be read, the handler stops here and starts no job.
  auto args = read_args(call, string_arg("key"), any_arg("value"), bool_arg("both"));
  if (!args) return;
  run_task_with_job(
      std::move(call),
      [args = std::move(*args)](Services& s) {
        const auto& [key, value, both] = args;
        return set_client_setting(s.state, key, value, both);
      },
      ErrorCode::io);
}

void handle_launch(Call call) {
  run_task_with_job(std::move(call), [](Services& s) { return launch_game(s); }, ErrorCode::io);
}

void handle_force_close_game(Call call) {
  run_task_with_job(
      std::move(call),
      [](Services&) -> CommandResult {
        // Only the closed outcome succeeds and answers null. still_running, which comes after up
        // to 5 s of polling, becomes a force_close error.
        if (kill_game_processes() == ForceCloseOutcome::closed) return nlohmann::json(nullptr);
        return std::unexpected(command_error_new(
            ErrorCode::force_close, "Не удалось закрыть игру. Закройте её через диспетчер задач"));
      },
      ErrorCode::force_close);
}

void handle_clear_cache(Call call) {
  run_task_with_job(
      std::move(call),
      [](Services& s) -> CommandResult {
        // Clearing is refused while a game runs, whether the launcher's own or any other process
        // named Vintagestory.
        CORVANE_TRY(ensure_game_not_running(s.state));
        // A failure of clear_game_cache is turned into a command error by io_command_error; its
        // result is sent on as JSON.
        return nlohmann::json(CORVANE_TRY_OR(clear_game_cache(), io_command_error));
      },
      ErrorCode::io);
}

void handle_open_logs_folder(Call call) {
  // Runs in place rather than in a job or task.
  run_inline(std::move(call), [](Services& s) { return open_logs_folder(s); });
}

}  // namespace

void register_game_commands(CommandTable& table) {
  table.set(CommandId::choose_game_folder, &handle_choose_game_folder);
  table.set(CommandId::get_client_settings, &handle_get_client_settings);
  table.set(CommandId::set_client_setting, &handle_set_client_setting);
  table.set(CommandId::launch, &handle_launch);
  table.set(CommandId::force_close_game, &handle_force_close_game);
  table.set(CommandId::clear_cache, &handle_clear_cache);
  table.set(CommandId::open_logs_folder, &handle_open_logs_folder);
}

}  // namespace corvane
