#pragma once
// Fixture pictures written at test time, and readers for the thumbnails made.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane::test {

struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 3;  // 3 RGB, 4 RGBA
  std::vector<std::uint8_t> data;  // rows without padding

  std::uint8_t* at(int x, int y) {
    return data.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)) * static_cast<std::size_t>(channels);
  }
  const std::uint8_t* at(int x, int y) const { return const_cast<Pixels*>(this)->at(x, y); }
};

// A picture whose every pixel is colour(x, y) (RGB or RGBA by `channels`).
Pixels make_pixels(int width, int height, int channels,
                   const std::function<void(int x, int y, std::uint8_t* pixel)>& colour);
Pixels gradient(int width, int height, int channels = 3);
Pixels noise(int width, int height, unsigned seed = 1);

void write_png(const std::filesystem::path& path, const Pixels& pixels);
void write_jpeg(const std::filesystem::path& path, const Pixels& pixels);
void write_webp(const std::filesystem::path& path, const Pixels& pixels);

// Files whose headers claim a huge picture over otherwise valid starts.
std::string png_claiming(std::uint32_t width, std::uint32_t height);
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height);
std::string webp_claiming(int width, int height);

// A picture file decoded again (any format gdk-pixbuf reads).
Pixels read_picture(const std::filesystem::path& path);

// The markers of a JPEG file, in order, up to the scan.
struct JpegLayout {
  std::vector<std::uint8_t> markers;                         // second byte of each FFxx
  int frame_marker = 0;                                      // 0xC0 baseline, 0xC2 progressive...
  std::vector<std::pair<int, int>> sampling;                 // (h, v) per component
  std::map<int, std::vector<int>> tables;                    // quantisation tables in natural order
  std::vector<int> table_of_component;                       // table id per component
};
JpegLayout read_jpeg_layout(const std::string& bytes);

}  // namespace corvane::test
