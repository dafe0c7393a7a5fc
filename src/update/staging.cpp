#include "update/staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/unique_dir.hpp"
#include "core/unique_fd.hpp"

namespace corvane::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = ".update-";
constexpr std::size_t kRandomPart = 6;  // mkdtemp's XXXXXX
constexpr std::size_t kDefaultNameMax = 255;
// Folders deeper than this stay (each level holds a descriptor open).
constexpr int kMaxDepth = 64;

std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Where a file lies: its file system, and its mount where the kernel tells it
// (a bind mount of a folder keeps the device but not the mount; kernels before
// 5.8 tell no mount, and there only the device is compared).
struct Place {
  dev_t device = 0;
  std::optional<std::uint64_t> mount;
  unsigned mode = 0;

  bool same_mount(const Place& other) const {
    return device == other.device && (!mount || !other.mount || *mount == other.mount);
  }
};

// The place of `name` in `dirfd` (or of dirfd itself with AT_EMPTY_PATH), links
// not followed. A mount point answers for what is mounted there.
std::optional<Place> place_of(int dirfd, const char* name, int flags) {
  struct statx st{};
  if (::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &st) != 0)
    return std::nullopt;
  Place place;
  place.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  if ((st.stx_mask & STATX_MNT_ID) != 0) place.mount = st.stx_mnt_id;
  place.mode = st.stx_mode;
  return place;
}

std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  // A descriptor of its own: reading moves its offset, and the stream closes it.
  UniqueDir dir = UniqueDir::adopt(UniqueFd{::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)});
  if (!dir) return names;
  while (const dirent* entry = dir.next()) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

void remove_open_folder(int parent, const char* name, int folder, const Place& mount, int depth);

// Removes what `folder` holds on `mount`, folders below it in turn.
void empty_folder(int folder, const Place& mount, int depth) {
  for (const std::string& name : names_in(folder)) {
    auto place = place_of(folder, name.c_str(), 0);
    if (!place || !place->same_mount(mount)) continue;
    if (!S_ISDIR(place->mode)) {
      ::unlinkat(folder, name.c_str(), 0);
      continue;
    }
    if (depth >= kMaxDepth) continue;
    const UniqueFd child{::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (child) remove_open_folder(folder, name.c_str(), child.get(), mount, depth + 1);
  }
}

// The folder opened as `folder` is checked once more through its descriptor,
// since the name may have been mounted on since it was looked at.
void remove_open_folder(int parent, const char* name, int folder, const Place& mount, int depth) {
  auto place = place_of(folder, "", AT_EMPTY_PATH);
  if (!place || !place->same_mount(mount)) return;
  empty_folder(folder, mount, depth);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

std::string staging_prefix(std::string_view appimage, std::size_t name_max) {
  std::string whole = "." + std::string(appimage) + std::string(kMarker);
  if (whole.size() + kRandomPart <= name_max) return whole;
  char hash[16];
  std::snprintf(hash, sizeof hash, "~%08x", static_cast<unsigned>(fnv1a(appimage)));
  const std::string tail = hash + std::string(kMarker);
  const std::size_t fixed = 1 + tail.size() + kRandomPart;
  std::size_t keep = name_max > fixed ? std::min(appimage.size(), name_max - fixed) : 0;
  // A character cut in two would leave a name that is not UTF-8.
  while (keep > 0 && keep < appimage.size() && (static_cast<unsigned char>(appimage[keep]) & 0xC0) == 0x80) --keep;
  return "." + std::string(appimage.substr(0, keep)) + tail;
}

std::size_t folder_name_max(int folder_fd) {
  const long value = ::fpathconf(folder_fd, _PC_NAME_MAX);
  return value > 0 ? static_cast<std::size_t>(value) : kDefaultNameMax;
}

std::string staging_prefix_beside(const fs::path& target) {
  const UniqueFd folder{::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  return staging_prefix(target.filename().native(), folder ? folder_name_max(folder.get()) : kDefaultNameMax);
}

bool is_staging_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomPart) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

void remove_folder_on_same_mount(int parent_fd, const char* name) {
  auto mount = place_of(parent_fd, "", AT_EMPTY_PATH);
  if (!mount) return;
  const UniqueFd folder{::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (folder) remove_open_folder(parent_fd, name, folder.get(), *mount, 0);
}

void remove_folder_on_same_mount(const fs::path& folder) {
  const UniqueFd parent{::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent) remove_folder_on_same_mount(parent.get(), folder.filename().c_str());
}

void remove_stale_staging_folders(const fs::path& target) {
  const UniqueFd parent{::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!parent) return;
  auto mount = place_of(parent.get(), "", AT_EMPTY_PATH);
  if (!mount) return;
  const std::string prefix = staging_prefix(target.filename().native(), folder_name_max(parent.get()));
  for (const std::string& name : names_in(parent.get())) {
    if (!is_staging_name(name, prefix)) continue;
    const UniqueFd folder{::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    remove_open_folder(parent.get(), name.c_str(), folder.get(), *mount, 0);
  }
}

}  // namespace corvane::update
