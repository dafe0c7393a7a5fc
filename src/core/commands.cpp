#include "core/commands.hpp"

#include "core/app_state.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/shell_api.hpp"

namespace corvane {

namespace {

// The selected server's Logs folder in its profile, created when missing and
// shown with the desktop's opener.
void open_logs_folder(Call call) {
  run_inline(std::move(call), [](Services& services) -> CommandResult {
    std::string server = services.state.settings.with([](const Settings& s) {
      return s.selectedServer;
    });
    std::filesystem::path folder = profiles_dir() / server / "Logs";
    if (auto made = create_dirs(folder); !made)
      return std::unexpected(command_error_new("io", error_text(made.error())));
    if (auto opened = services.shell.open_external(path_text(folder)); !opened)
      return std::unexpected(command_error_new("open_failed", opened.error()));
    return nullptr;
  });
}

}  // namespace

void register_core_commands(CommandTable& table) {
  table.set(CommandId::open_logs_folder, &open_logs_folder);
}

}  // namespace corvane
