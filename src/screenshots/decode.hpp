#pragma once
// Decodes a screenshot straight to its thumbnail size.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/files.hpp"

namespace corvane {

// Pixels in rows of 8-bit RGB or RGBA, kept alive by `owner`.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 3;  // 3 or 4; a fourth channel (alpha) is ignored
  std::size_t stride = 0;
  const std::uint8_t* pixels = nullptr;
  std::shared_ptr<void> owner;
};

// Larger pictures (a 512 MiB RGBA buffer) are refused from their header alone.
inline constexpr std::uint64_t kMaxPicturePixels = 134'217'728;

// A WebP file larger than its header's picture could need (this much per pixel
// and this much besides), or larger than the ceiling whatever its header claims,
// is refused before its data is read.
inline constexpr std::uint64_t kWebpBytesPerPixel = 8;
inline constexpr std::uint64_t kWebpMetadataBytes = std::uint64_t{4} << 20;
inline constexpr std::uint64_t kWebpMaxFileBytes = std::uint64_t{256} << 20;

// The decoder follows the extension (.png, .jpg/.jpeg, .webp; ASCII case ignored):
// content of another kind fails with that decoder's text. The result has the size
// of thumbnail_size(): reductions average areas, enlargements interpolate. The
// file is opened as open_screenshot() opens it: a link at `path` is refused.
std::expected<Picture, std::string> decode_for_thumbnail(const std::filesystem::path& path);

// The same over a regular file already open at its start (a WebP file's size is
// the one measured when it was opened); `path` picks the decoder and names the
// file in texts.
std::expected<Picture, std::string> decode_for_thumbnail(const RegularFile& file,
                                                         const std::filesystem::path& path);

}  // namespace corvane
