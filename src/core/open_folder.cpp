#include "core/open_folder.hpp"

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/shell_api.hpp"

namespace corvane {

CommandResult open_folder(Shell& shell, const std::filesystem::path& folder) {
  if (auto made = create_dirs(folder); !made)
    return std::unexpected(io_command_error(made.error()));
  if (auto opened = shell.open_external(path_text(folder)); !opened)
    return std::unexpected(command_error_new("open_failed", opened.error()));
  return nullptr;
}

}  // namespace corvane
