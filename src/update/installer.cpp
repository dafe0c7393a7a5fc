#include "update/installer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/files.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "update/package.hpp"
#include "update/removal_on_exec.hpp"
#include "update/staging.hpp"

namespace corvane::update {

namespace fs = std::filesystem;

namespace {

// The names of the new and the old AppImage inside the temporary folder.
constexpr const char* kNewName = "new";
constexpr const char* kOldName = "old";
constexpr std::size_t kCopyChunk = std::size_t{1} << 30;

// "<what>: <the operating system's text>".
std::string failed(std::string_view what, int error) { return std::string(what) + ": " + errno_text(error); }

std::expected<void, std::string> sync_folder(const fs::path& folder) {
  const UniqueFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!dir || ::fsync(dir.get()) != 0) return std::unexpected(failed("syncing " + folder.string(), errno));
  return {};
}

// A copy of the old AppImage with its permission bits, for file systems without
// hard links and for a file of another owner, to which the kernel may refuse one.
std::expected<void, std::string> copy_old_file(const fs::path& target, const fs::path& kept, mode_t mode) {
  auto source = CORVANE_TRY_OR(open_regular_file(target),
                               [](const OsError& error) { return "keeping the old AppImage: " + error_text(error); });
  UniqueFd out{::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (!out) return std::unexpected(failed("keeping the old AppImage", errno));
  for (std::uint64_t left = source.size; left > 0;) {
    const ssize_t sent = ::sendfile(out.get(), source.fd.get(), nullptr, std::min<std::uint64_t>(left, kCopyChunk));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return std::unexpected(failed("copying the old AppImage", errno));
    if (sent == 0) return std::unexpected("copying the old AppImage: it was cut short while it was read");
    left -= static_cast<std::uint64_t>(sent);
  }
  if (::fchmod(out.get(), mode & 07777) != 0)
    return std::unexpected(failed("setting the permissions of the old AppImage's copy", errno));
  if (::fsync(out.get()) != 0) return std::unexpected(failed("syncing the old AppImage's copy", errno));
  if (out.close() != 0) return std::unexpected(failed("closing the old AppImage's copy", errno));
  return {};
}

// A second name for the old AppImage, so that putting it back is one rename.
std::expected<void, std::string> keep_old_file(const fs::path& target, const fs::path& kept, mode_t mode) {
  if (::link(target.c_str(), kept.c_str()) == 0) return {};
  return copy_old_file(target, kept, mode);
}

}  // namespace

// The temporary folder with its lock, and what removes it when this process
// goes. Gone with its owner: on a failure before the new file is in place, or
// once it is no longer needed.
struct InstalledAppImage::Staging {
  fs::path target;
  fs::path folder;
  UniqueFd lock;
  RemovalOnExec removal;
  bool old_back = false;
  bool keep = false;  // holds the only copy of the old file

  Staging(fs::path target_path, fs::path folder_path)
      : target(std::move(target_path)), folder(std::move(folder_path)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    removal.stand_down();
    if (!keep) remove_folder_on_same_mount(folder);
  }
};

InstalledAppImage::InstalledAppImage(std::unique_ptr<Staging> staging) : staging_(std::move(staging)) {}
InstalledAppImage::InstalledAppImage(InstalledAppImage&&) noexcept = default;
InstalledAppImage& InstalledAppImage::operator=(InstalledAppImage&&) noexcept = default;
InstalledAppImage::~InstalledAppImage() = default;

std::expected<void, std::string> InstalledAppImage::put_old_back() {
  Staging& staging = *staging_;
  if (staging.old_back) return {};
  const fs::path kept = staging.folder / kOldName;
  if (::rename(kept.c_str(), staging.target.c_str()) != 0) {
    const int error = errno;
    staging.keep = true;
    staging.removal.stand_down();
    return std::unexpected(failed("putting the old AppImage back (it is kept as " + kept.string() + ")", error));
  }
  staging.old_back = true;
  (void)sync_folder(staging.target.parent_path());
  return {};
}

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

std::expected<InstalledAppImage, std::string> replace_file(const fs::path& target, std::string_view appimage) {
  struct stat old_file{};
  if (::stat(target.c_str(), &old_file) != 0) return std::unexpected(failed("reading " + target.string(), errno));

  const fs::path folder = target.parent_path();
  remove_stale_staging_folders(target);
  std::string pattern = (folder / (staging_prefix_beside(target) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(failed("creating a temporary folder in " + folder.string(), errno));
  auto staging = std::make_unique<InstalledAppImage::Staging>(target, pattern);
  // Held until the folder is gone, so that another launcher's sweep leaves it be.
  // A file system without such locks only loses that protection.
  staging->lock.reset(::open(staging->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (staging->lock) ::flock(staging->lock.get(), LOCK_EX);
  // From here on, a crash or the exec of the restart leaves the folder to a
  // process of its own; when none could be started, the folder stays until the
  // sweep of the next start or install.
  staging->removal = RemovalOnExec::arm(staging->lock.get(), staging->folder, {kNewName, kOldName});

  const fs::path staged = staging->folder / kNewName;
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
  CORVANE_TRY(keep_old_file(target, staging->folder / kOldName, old_file.st_mode));
  if (::rename(staged.c_str(), target.c_str()) != 0)
    return std::unexpected(failed("moving the new AppImage into place", errno));
  InstalledAppImage installed(std::move(staging));
  if (auto synced = sync_folder(folder); !synced) {
    // The new file may not outlive a power cut: the old one back instead.
    std::string text = synced.error();
    if (auto back = installed.put_old_back(); !back) text += "; " + back.error();
    return std::unexpected(text);
  }
  return installed;
}

void sweep_install_folders() {
  if (auto target = running_appimage()) remove_stale_staging_folders(*target);
}

std::expected<InstalledAppImage, std::string> install_package(std::string_view package) {
  auto target = CORVANE_TRY(running_appimage());
  auto appimage = CORVANE_TRY(extract_appimage(package));
  return replace_file(target, appimage);
}

}  // namespace corvane::update
