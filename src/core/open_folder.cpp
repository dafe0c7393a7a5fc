/*
 * Creates the folder and its parents, then asks the shell to open its path text. Either failure
 * returns early as the command's error; success gives nullptr.
 */
#include "core/open_folder.hpp"

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/shell_api.hpp"
#include "core/try.hpp"

namespace corvane {

CommandResult open_folder(Shell& shell, const std::filesystem::path& folder) {
  CORVANE_TRY_OR(create_dirs(folder), io_command_error);
  CORVANE_TRY_OR(shell.open_external(path_text(folder)), with_code(ErrorCode::open_failed));
  return nullptr;
}

}  // namespace corvane
