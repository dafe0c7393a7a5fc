#pragma once
// Writes a picture as a baseline JPEG: 8-bit RGB, every component 1×1, quality 82
// (the standard tables scaled by 36 %), JFIF header only (no Exif, no ICC).

#include <expected>
#include <string>

#include "screenshots/decode.hpp"

namespace corvane {

inline constexpr int kThumbnailQuality = 82;

// Encodes into the open descriptor through an 8 KiB buffer and flushes it. The
// descriptor stays open. A failure answers the encoder's or the system's text.
std::expected<void, std::string> write_jpeg(int fd, const Picture& picture);

}  // namespace corvane
