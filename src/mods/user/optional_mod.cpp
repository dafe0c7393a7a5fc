/*
 * Builds the launcher's entry for its bundled optional mod and installs that mod's compiled-in
 * archive as a user mod. The entry is rebuilt from each user-mod listing, so its installed flag
 * follows what read_user_mods last found. Installation writes the archive into a scratch folder
 * below the user-mods root and passes that file to add_user_mod_file, which checks it and copies
 * it into a scope.
 */
#include "mods/user/optional_mod.hpp"

#include <mutex>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "mods/user/user_mod_files.hpp"
#include "mods/user/user_mods.hpp"

namespace corvane {

namespace fs = std::filesystem;

OptionalMod optional_mod_entry(const std::vector<UserMod>& mods) {
  OptionalMod entry;
  entry.id = std::string(kOptionalModId);
  entry.name = "Corvane Hitch Log";
  entry.description =
      "Записывает, что тормозит игру: FPS по модам и отчёты о зависаниях. Работает только у "
      "вас, на сервер не влияет.";
  entry.steps = {
      "Установите мод и зайдите на сервер. Запись начнётся примерно через 10 секунд.",
      "Поиграйте там, где игра тормозит.",
      "Напишите в чат .fpslog report, чтобы сохранить итоги.",
      "Откройте папку логов и отправьте администрации файлы corvane-fps.log и "
      "corvane-fps-summary.txt.",
      "Когда мод больше не нужен, удалите его: запись немного нагружает игру.",
  };
  // Only mods whose description could be read count; an unreadable archive has no info and never
  // marks the entry installed.
  for (const auto& mod : mods)
    if (mod.info && ascii_iequals(mod.info->modId, kOptionalModModId)) entry.installed = true;
  return entry;
}

std::expected<void, std::string> install_optional_mod_file(const fs::path& user_mods,
                                                           const std::vector<std::string>& scopes) {
  // The working folder has one fixed name: a later call waits for the earlier one
  // instead of removing the folder under it.
  static std::mutex serial;
  std::lock_guard lock(serial);

  const fs::path work = user_mods / ".optional";
  CORVANE_TRY_OR(create_dirs(work), error_text);
  const auto archive = resources::optional_mod_zip();
  // Failures are kept in outcome rather than returned at once, so the scratch folder below is
  // removed after success and failure alike.
  std::expected<void, std::string> outcome;
  const fs::path file = work / std::string(kOptionalModFile);
  if (auto written = write_file_in_place(
          file, std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
      !written) {
    outcome = std::unexpected(error_text(written.error()));
  } else if (auto added = add_user_mod_file(user_mods, scopes, file); !added) {
    outcome = std::unexpected(added.error());
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return outcome;
}

}  // namespace corvane
