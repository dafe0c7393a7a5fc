#include "update/installer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/files.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "update/package.hpp"
#include "update/staging.hpp"

namespace corvane::update {

namespace fs = std::filesystem;

namespace {

// "<what>: <the operating system's text>".
std::string failed(std::string_view what, int error) { return std::string(what) + ": " + errno_text(error); }

// Removes the folder and what is in it at scope end, then lets go of its lock.
struct TempFolder {
  fs::path path;
  UniqueFd lock;
  ~TempFolder() {
    if (!path.empty()) remove_folder_on_same_mount(path);
  }
};

std::expected<void, std::string> sync_folder(const fs::path& folder) {
  const UniqueFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!dir || ::fsync(dir.get()) != 0) return std::unexpected(failed("syncing " + folder.string(), errno));
  return {};
}

}  // namespace

std::expected<fs::path, std::string> running_appimage() {
  const char* value = std::getenv("APPIMAGE");
  if (value == nullptr || value[0] != '/')
    return std::unexpected("the launcher is not running from an AppImage (APPIMAGE is not an absolute path)");
  std::error_code error;
  fs::path resolved = fs::canonical(value, error);
  if (error) return std::unexpected(failed(std::string("the AppImage ") + value, error.value()));
  if (!fs::is_regular_file(resolved, error))
    return std::unexpected(std::string("the AppImage ") + value + " is not a regular file");
  return resolved;
}

std::expected<void, std::string> replace_file(const fs::path& target, std::string_view appimage) {
  struct stat old_file{};
  if (::stat(target.c_str(), &old_file) != 0) return std::unexpected(failed("reading " + target.string(), errno));

  const fs::path folder = target.parent_path();
  remove_stale_staging_folders(target);
  std::string pattern = (folder / (staging_prefix_beside(target) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(failed("creating a temporary folder in " + folder.string(), errno));
  TempFolder temp{pattern, {}};
  // Held until the folder is gone, so that another launcher's sweep leaves it be.
  // A file system without such locks only loses that protection.
  temp.lock.reset(::open(temp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (temp.lock) ::flock(temp.lock.get(), LOCK_EX);

  const fs::path staged = temp.path / target.filename();
  {
    UniqueFd out{::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (!out) return std::unexpected(failed("creating " + staged.string(), errno));
    CORVANE_TRY_OR(write_all(out.get(), appimage),
                   [](const OsError& error) { return "writing the new AppImage: " + error_text(error); });
    if (::fchmod(out.get(), old_file.st_mode & 07777) != 0)
      return std::unexpected(failed("setting the permissions of the new AppImage", errno));
    if (::fsync(out.get()) != 0) return std::unexpected(failed("syncing the new AppImage", errno));
    if (out.close() != 0) return std::unexpected(failed("closing the new AppImage", errno));
  }
  if (::rename(staged.c_str(), target.c_str()) != 0)
    return std::unexpected(failed("moving the new AppImage into place", errno));
  return sync_folder(folder);
}

std::expected<void, std::string> install_package(std::string_view package) {
  auto target = CORVANE_TRY(running_appimage());
  auto appimage = CORVANE_TRY(extract_appimage(package));
  return replace_file(target, appimage);
}

}  // namespace corvane::update
