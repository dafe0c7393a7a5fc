/*
 * Body of the choose_game_folder command. It asks the shell for a folder, rejects one that is not
 * a game folder, then saves its text as gamePath and answers the fresh state snapshot.
 */
#include "game/choose_folder.hpp"

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/shell_api.hpp"
#include "core/try.hpp"
#include "game/folder.hpp"
#include "game/snapshot.hpp"
#include "model/app_state.hpp"
#include "model/settings.hpp"

namespace corvane {

CommandResult choose_game_folder(Services& services) {
  AppState& state = services.state;
  // With no folder chosen, the command succeeds and answers the state as it was.
  auto chosen = services.shell.choose_folder("Папка с Vintage Story");
  if (!chosen) return state_snapshot(state);

  const std::string text = path_text(*chosen);
  // A folder that fails the test changes nothing, in memory or on disk.
  if (!is_game_folder(*chosen))
    return std::unexpected(
        command_error_new(ErrorCode::not_game_dir, "В папке " + text + " нет файлов Vintage Story"));

  // The new folder stays in effect in memory even when it could not be saved.
  CORVANE_TRY_OR(change_and_save_settings(state.settings, settings_path(),
                                          [&](Settings& settings) { settings.gamePath = text; }),
                 io_command_error);
  return state_snapshot(state);
}

}  // namespace corvane
