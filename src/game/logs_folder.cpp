/*
 * Opens the selected server's profile Logs folder through the shell, copying selectedServer under
 * the settings lock first.
 */
#include "game/logs_folder.hpp"

#include "core/open_folder.hpp"
#include "core/paths.hpp"
#include "model/app_state.hpp"

namespace corvane {

CommandResult open_logs_folder(Services& services) {
  std::string server = services.state.settings.with([](const Settings& s) {
    return s.selectedServer;
  });
  return open_folder(services.shell, profiles_dir() / server / "Logs");
}

}  // namespace corvane
