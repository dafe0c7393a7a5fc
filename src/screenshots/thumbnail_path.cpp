/*
 * Derives a thumbnail's file name from the screenshot's name, time and size, and fits its pixel
 * size into the thumbnail box.
 */
#include "screenshots/thumbnail_path.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvane {

std::string thumbnail_name(const ScreenshotEntry& entry) {
  // crc32 with a null buffer answers the starting value; crc32_z takes a size_t length.
  uLong crc = crc32(0L, nullptr, 0);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(entry.name.data()), entry.name.size());
  char hex[9];
  // The mask keeps 32 bits where uLong is wider; 8 hex digits plus the NUL fill hex.
  std::snprintf(hex, sizeof hex, "%08lx", crc & 0xFFFFFFFFUL);
  return std::string(hex) + "-" + std::to_string(entry.modified) + "-" + std::to_string(entry.size) + ".jpg";
}

std::filesystem::path thumbnail_path(const std::filesystem::path& folder, const ScreenshotEntry& entry) {
  return folder / thumbnail_name(entry);
}

PictureSize thumbnail_size(int width, int height) {
  // For 1920×1080 the ratio is min(0.25, 0.2778) = 0.25, giving 480×270.
  const double ratio = std::min(static_cast<double>(kThumbnailWidth) / width,
                                static_cast<double>(kThumbnailHeight) / height);
  auto side = [ratio](int length, int box) {
    // std::round takes halves away from zero; the clamp keeps float noise inside the box.
    return std::clamp(static_cast<int>(std::round(length * ratio)), 1, box);
  };
  return {side(width, kThumbnailWidth), side(height, kThumbnailHeight)};
}

}  // namespace corvane
