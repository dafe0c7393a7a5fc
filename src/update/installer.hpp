#pragma once
// Puts a new AppImage in place of the running one (the file "APPIMAGE" names).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::update {

// The running AppImage: "APPIMAGE" as an absolute path, links resolved, naming a
// regular file; otherwise why it cannot be used.
std::expected<std::filesystem::path, std::string> running_appimage();

// Writes `appimage` into a temporary folder beside `target` (update/staging.hpp),
// gives it the target's permission bits, syncs it and renames it over the target,
// then syncs the folder. The old file's inode is never written: a failure leaves it
// as it was. The temporary folder is removed on every path; such folders left by
// an install that was killed are removed first. A file-size limit fails the write
// only if SIGXFSZ is caught (the launcher does so at start-up); else it ends the
// process.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::string_view appimage);

// The package's AppImage in place of the running one.
std::expected<void, std::string> install_package(std::string_view package);

}  // namespace corvane::update
