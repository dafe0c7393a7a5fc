#pragma once
// Puts a new AppImage in place of the running one (the file "APPIMAGE" names),
// keeping the old one until the new one has started.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::update {

// A new AppImage in place, the old one waiting beside it in the install's
// temporary folder until it is known whether the new one starts.
class InstalledAppImage {
 public:
  struct Staging;
  explicit InstalledAppImage(std::unique_ptr<Staging> staging);
  InstalledAppImage(InstalledAppImage&&) noexcept;
  InstalledAppImage& operator=(InstalledAppImage&&) noexcept;
  // The new file stays and the old one goes with the temporary folder. When this
  // process is replaced by the new program (exec) or ends before, a process of
  // its own removes the folder instead (update/removal_on_exec.hpp).
  ~InstalledAppImage();

  // The new file could not be started: the old one back in its place by one
  // rename, the very file with its permissions. When even that fails, the old
  // file stays in the temporary folder, which the failure text names.
  std::expected<void, std::string> put_old_back();

 private:
  std::unique_ptr<Staging> staging_;
};

// The running AppImage: "APPIMAGE" as an absolute path, links resolved, naming a
// regular file; otherwise why it cannot be used.
std::expected<std::filesystem::path, std::string> running_appimage();

// Writes `appimage` into a temporary folder beside `target` (update/staging.hpp),
// gives it the target's permission bits and syncs it; gives the old file a second
// name in that folder (a copy where the file system refuses a hard link); renames
// the new file over the target and syncs the folder. The old file's inode is never
// written: a failure leaves it in place as it was. The temporary folder goes on
// every failure, and with the InstalledAppImage after success; such folders left
// by an install that was killed are removed first. A file-size limit fails the
// write only if SIGXFSZ is caught (the launcher does so at start-up); else it ends
// the process.
std::expected<InstalledAppImage, std::string> replace_file(const std::filesystem::path& target,
                                                           std::string_view appimage);

// The temporary folders beside the running AppImage that installs (or their
// cleaning processes) killed midway left, removed as replace_file removes them;
// nothing when the launcher does not run from an AppImage. Slow on a slow disk
// (an AppImage is large): not for the main thread.
void sweep_install_folders();

// The package's AppImage in place of the running one.
std::expected<InstalledAppImage, std::string> install_package(std::string_view package);

}  // namespace corvane::update
