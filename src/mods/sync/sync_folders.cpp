#include "mods/sync/sync_folders.hpp"

#include "core/files.hpp"
#include "core/try.hpp"
#include "mods/sync/job.hpp"
#include "mods/sync/progress.hpp"

namespace corvane::mods {

std::string downloaded_badly(std::string_view name) {
  return "Файл скачался с ошибкой: " + std::string(name);
}

std::expected<ModsFolders, std::string> begin_mods_sync(const std::filesystem::path& profile,
                                                        ProgressEmitter& progress) {
  ModsFolders folders{mods_dir_of(profile), mods_download_dir_of(profile), mods_state_path_of(profile)};
  CORVANE_TRY_OR(create_dirs(folders.mods), error_text);
  progress.emit({"check", "", 0, 0});
  return folders;
}

}  // namespace corvane::mods
