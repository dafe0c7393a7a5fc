#pragma once
// Where a screenshot's thumbnail lives and how large it is.

#include <filesystem>
#include <string>

#include "screenshots/screenshots.hpp"

namespace corvane {

inline constexpr int kThumbnailWidth = 480;
inline constexpr int kThumbnailHeight = 300;

// "<crc32 of name, 8 hex>-<modified>-<size>.jpg": a changed screenshot gets a new name.
std::string thumbnail_name(const ScreenshotEntry& entry);
std::filesystem::path thumbnail_path(const std::filesystem::path& folder, const ScreenshotEntry& entry);

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The picture fitted into 480 × 300 with its aspect ratio kept (small ones are
// enlarged), each side at least 1. Both inputs must be at least 1.
PictureSize thumbnail_size(int width, int height);

}  // namespace corvane
