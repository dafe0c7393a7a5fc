#include "game/logs_folder.hpp"

#include "core/app_state.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/shell_api.hpp"

namespace corvane {

CommandResult open_logs_folder(Services& services) {
  std::string server = services.state.settings.with([](const Settings& s) {
    return s.selectedServer;
  });
  std::filesystem::path folder = profiles_dir() / server / "Logs";
  if (auto made = create_dirs(folder); !made)
    return std::unexpected(command_error_new("io", error_text(made.error())));
  if (auto opened = services.shell.open_external(path_text(folder)); !opened)
    return std::unexpected(command_error_new("open_failed", opened.error()));
  return nullptr;
}

}  // namespace corvane
