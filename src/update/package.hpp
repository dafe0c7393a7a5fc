#pragma once
// The new AppImage inside a downloaded package: the package itself, or the one
// ".AppImage" file of a gzip-compressed tar archive. Read in memory only.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::update {

// An AppImage larger than this is refused (also once unpacked).
inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;

std::expected<std::string, std::string> extract_appimage(std::string_view package);

}  // namespace corvane::update
