#include "mods/sync/sync_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/try.hpp"
#include "mods/sync/job.hpp"
#include "mods/sync/progress.hpp"

namespace corvane::mods {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDownloadName = ".mods-download";

// The mount a path (links followed) lies on: its file system, and the mount
// itself where the kernel tells it (a bind mount keeps the device but a rename
// still fails across it; older kernels tell only the device).
struct Place {
  dev_t device = 0;
  std::optional<std::uint64_t> mount;

  bool same_mount(const Place& other) const {
    return device == other.device && (!mount || !other.mount || *mount == *other.mount);
  }
};

std::optional<Place> place_of(const fs::path& path) {
  struct statx st{};
  if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &st) != 0) return std::nullopt;
  Place place;
  place.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  if ((st.stx_mask & STATX_MNT_ID) != 0) place.mount = st.stx_mnt_id;
  return place;
}

// A folder on `target`'s mount in which the download folder can be made.
bool can_stage_in(const fs::path& folder, const Place& target) {
  const auto place = place_of(folder);
  return place && place->same_mount(target) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string downloaded_badly(std::string_view name) {
  return "Файл скачался с ошибкой: " + std::string(name);
}

fs::path staging_dir_for(const fs::path& profile, const fs::path& mods) {
  const fs::path beside_profile = profile / kDownloadName;
  const auto target = place_of(mods);
  if (!target) return beside_profile;  // the rename reports what is wrong
  const auto home = place_of(profile);
  if (home && home->same_mount(*target)) return beside_profile;
  std::error_code ec;
  const fs::path real = fs::canonical(mods, ec);
  if (ec) return beside_profile;
  const fs::path parent = real.parent_path();
  if (parent != real && can_stage_in(parent, *target)) return parent / kDownloadName;
  return real / kDownloadName;
}

std::expected<ModsFolders, std::string> begin_mods_sync(const fs::path& profile,
                                                        ProgressEmitter& progress) {
  ModsFolders folders{mods_dir_of(profile), mods_download_dir_of(profile), mods_state_path_of(profile)};
  CORVANE_TRY_OR(create_dirs(folders.mods), error_text);
  folders.download = staging_dir_for(profile, folders.mods);
  progress.emit({"check", "", 0, 0});
  return folders;
}

std::expected<void, std::string> move_into_mods(const fs::path& download, const fs::path& mods,
                                                std::string_view name) {
  const fs::path from = download / name;
  const fs::path to = mods / name;
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  const int error = errno;
  if (error == EXDEV)
    return std::unexpected("Не удалось перенести " + std::string(name) +
                           " в папку Mods: она на другом диске, чем папка загрузки");
  return std::unexpected(errno_text(error));
}

}  // namespace corvane::mods
