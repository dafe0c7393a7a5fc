#pragma once
// The temporary folder an install writes the new AppImage into, beside the
// running one: its name, and removing such folders (the install's own, and those
// that killed installs left behind) without reaching past a mount point.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::update {

// What every temporary folder's name for the AppImage file name `appimage` starts
// with; mkdtemp adds six letters or digits. Normally ".<name>.update-". When that
// would not fit in `name_max` bytes, the name is cut (at a UTF-8 character
// boundary) and followed by '~' and a hash of the whole name, so that the sweep
// of a later install still knows it.
std::string staging_prefix(std::string_view appimage, std::size_t name_max);

// The longest file name the folder takes (255 when it cannot be asked).
std::size_t folder_name_max(int folder_fd);

// staging_prefix for the AppImage `target` in its own folder.
std::string staging_prefix_beside(const std::filesystem::path& target);

// Whether `name` is the prefix followed by mkdtemp's six letters or digits.
bool is_staging_name(std::string_view name, std::string_view prefix);

// Removes the folder `name` inside the open folder `parent_fd` with everything in
// it, as far as it lies on the same mount as the parent. Nothing on another mount
// is touched, a bind mount of a folder of the same file system included; links
// are removed, never followed. Best effort: what cannot be removed stays.
void remove_folder_on_same_mount(int parent_fd, const char* name);

// The same for the folder at a path.
void remove_folder_on_same_mount(const std::filesystem::path& folder);

// Removes the temporary folders that installs killed midway left beside the
// AppImage `target` (each holds an AppImage or part of one). A folder whose lock
// is held belongs to an install still running in another launcher and stays; so
// does anything that cannot be opened as a folder without following a link, and
// anything on another mount. Failures are ignored.
void remove_stale_staging_folders(const std::filesystem::path& target);

}  // namespace corvane::update
