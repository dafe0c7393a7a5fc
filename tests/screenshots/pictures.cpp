/*
 * Builds the pictures the screenshot tests feed in and inspects the thumbnails they get back.
 * Pixel buffers are filled by a per-pixel callback, then written as PNG or JPEG through gdk-pixbuf
 * or as lossless WebP through libwebp. The *_claiming helpers start from a small valid file, or
 * from hand-built chunks, and patch the header's dimensions. read_picture decodes a file back into
 * unpadded Pixels, and read_jpeg_layout walks a JPEG's segments up to the scan to report its frame
 * type, sampling and quantisation tables.
 */
#include "screenshots/pictures.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/encode.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "support/temp_home.hpp"

namespace corvane::test {

namespace fs = std::filesystem;

// The buffer is sized width × height × channels before any pixel is visited, so at() stays in
// range; for example, 300 × 200 × 3 gives 180000 bytes. colour is then called once per pixel, row
// by row.
Pixels make_pixels(int width, int height, int channels,
                   const std::function<void(int, int, std::uint8_t*)>& colour) {
  Pixels p{width, height, channels, {}};
  p.data.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                static_cast<std::size_t>(channels));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) colour(x, y, p.at(x, y));
  return p;
}

// Red rises from 0 to 255 across x and green across y; for width 200, x = 199 gives 199*255/199 =
// 255. std::max(1, ...) keeps a one-pixel-wide or one-pixel-tall picture from dividing by zero,
// which gives 0 there.
Pixels gradient(int width, int height, int channels) {
  return make_pixels(width, height, channels, [&](int x, int y, std::uint8_t* px) {
    px[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
    px[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
    px[2] = 128;
    if (channels == 4) px[3] = 255;
  });
}

// A given seed yields the same bytes each run, because mt19937 is deterministic and pixels are
// visited in a fixed order; each channel keeps the low 8 bits of one draw.
Pixels noise(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  return make_pixels(width, height, 3, [&](int, int, std::uint8_t* px) {
    for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>(random() & 0xFF);
  });
}

namespace {

// No destroy callback is given, so the pixbuf borrows p.data without freeing it and p must outlive
// it; the rowstride is width × channels because Pixels rows have no padding.
GdkPixbuf* as_pixbuf(const Pixels& p) {
  return gdk_pixbuf_new_from_data(p.data.data(), GDK_COLORSPACE_RGB, p.channels == 4, 8, p.width,
                                  p.height, p.width * p.channels, nullptr, nullptr);
}

// The pixbuf is unreferenced before the result is checked, so it is released whether or not the
// save succeeds, and a missing GError still yields a message.
void save(const fs::path& path, const Pixels& p, const char* type) {
  fs::create_directories(path.parent_path());
  GdkPixbuf* pixbuf = as_pixbuf(p);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), type, &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    std::string text = error ? error->message : "?";
    g_clear_error(&error);
    throw std::runtime_error("saving a fixture: " + text);
  }
}

// Appends the value big-endian, as PNG lengths and CRCs need: 13 becomes 00 00 00 0D.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

void write_png(const fs::path& path, const Pixels& p) { save(path, p, "png"); }
void write_jpeg(const fs::path& path, const Pixels& p) { save(path, p, "jpeg"); }

// The encoder is chosen by channel count, with stride width × channels, and a zero size means
// failure. The output buffer belongs to libwebp, so it is copied into the file and then released
// with WebPFree.
void write_webp(const fs::path& path, const Pixels& p) {
  std::uint8_t* out = nullptr;
  std::size_t size = p.channels == 4
                         ? WebPEncodeLosslessRGBA(p.data.data(), p.width, p.height, p.width * 4, &out)
                         : WebPEncodeLosslessRGB(p.data.data(), p.width, p.height, p.width * 3, &out);
  if (size == 0) throw std::runtime_error("encoding a WebP fixture");
  write_text(path, std::string(reinterpret_cast<const char*>(out), size));
  WebPFree(out);
}

// Each chunk is a length, then the type, then the data, then a CRC-32 over type and data together,
// which `type += data` prepares. The zero-filled IDAT is there only to get the decoder past the
// header.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  auto chunk = [](std::string type, const std::string& data) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    type += data;
    out += type;
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()))));
    return out;
  };
  std::string ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  // The decoder reports the size once it reaches the first data chunk.
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", std::string(4096, '\0'));
}

// Starts from a real 16 × 16 JPEG so every other segment stays valid, then overwrites the first
// baseline frame header. With sof on FF, sof+4 is the precision, so the height goes big-endian
// into sof+5..6 and the width into sof+7..8; 65000 becomes FD E8.
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  TempDir dir;
  write_jpeg(dir / "small.jpg", gradient(16, 16));
  std::string bytes = read_text(dir / "small.jpg");
  // Baseline frame header: FFC0, length (2), precision (1), height (2), width (2).
  std::size_t sof = bytes.find("\xFF\xC0");
  if (sof == std::string::npos) throw std::runtime_error("no frame header");
  bytes[sof + 5] = static_cast<char>(height >> 8);
  bytes[sof + 6] = static_cast<char>(height & 0xFF);
  bytes[sof + 7] = static_cast<char>(width >> 8);
  bytes[sof + 8] = static_cast<char>(width & 0xFF);
  return bytes;
}

// at += 8 skips the "VP8L" tag and its 4-byte size, so at is the 0x2F byte and at+1 starts the
// little-endian word. The mask keeps its top four bits and replaces the two 14-bit fields; 16384 ×
// 16384 stores 16383 in each, so sizes must lie between 1 and 16384.
std::string webp_claiming(int width, int height) {
  TempDir dir;
  write_webp(dir / "small.webp", gradient(16, 16));
  std::string bytes = read_text(dir / "small.webp");
  // Lossless header after "RIFF....WEBPVP8L....": 0x2F, then 14 bits width - 1 and
  // 14 bits height - 1, least significant bits first.
  std::size_t at = bytes.find("VP8L");
  if (at == std::string::npos) throw std::runtime_error("not a lossless WebP");
  at += 8;
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1 + static_cast<std::size_t>(i)])) << (8 * i);
  bits &= ~((1u << 28) - 1);
  bits |= static_cast<std::uint32_t>(width - 1) | (static_cast<std::uint32_t>(height - 1) << 14);
  for (int i = 0; i < 4; ++i) bytes[at + 1 + static_cast<std::size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

// On a decode error it records a test failure and returns empty Pixels, so the caller's size
// checks fail next. Rows are copied one by one because a pixbuf row may be padded to its
// rowstride; channels comes from the pixbuf.
Pixels read_picture(const fs::path& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (pixbuf == nullptr) {
    std::string text = error ? error->message : "?";
    g_clear_error(&error);
    ADD_FAILURE() << "cannot read " << path << ": " << text;
    return {};
  }
  Pixels p{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), gdk_pixbuf_get_n_channels(pixbuf), {}};
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
  const auto row = static_cast<std::size_t>(p.width * p.channels);
  for (int y = 0; y < p.height; ++y) {
    const guint8* line = src + stride * static_cast<std::size_t>(y);
    p.data.insert(p.data.end(), line, line + row);
  }
  g_object_unref(pixbuf);
  return p;
}

// Gives an empty layout unless the bytes start with FFD8. Each segment is FF, the marker, a
// big-endian length that counts itself but not the marker, and the body, so at advances by 2 +
// length. byte() uses at(), so a truncated segment throws std::out_of_range.
JpegLayout read_jpeg_layout(const std::string& bytes) {
  static constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  auto byte = [&](std::size_t i) { return static_cast<int>(static_cast<std::uint8_t>(bytes.at(i))); };
  JpegLayout layout;
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return layout;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && byte(at) == 0xFF) {
    const int marker = byte(at + 1);
    layout.markers.push_back(static_cast<std::uint8_t>(marker));
    const std::size_t length = static_cast<std::size_t>(byte(at + 2) << 8 | byte(at + 3));
    const std::size_t body = at + 4;
    // One DQT segment may hold several tables. Each starts with a byte whose high nibble is the
    // precision (0 for 8-bit entries, otherwise 16-bit) and whose low nibble is the id, so p
    // advances by 65 or 129. Entry k is stored at kZigzag[k] to give natural order.
    if (marker == 0xDB) {
      for (std::size_t p = body; p < at + 2 + length;) {
        const int precision = byte(p) >> 4, id = byte(p) & 0x0F;
        std::vector<int> table(64);
        for (int k = 0; k < 64; ++k)
          table[static_cast<std::size_t>(kZigzag[k])] =
              precision ? (byte(p + 1 + 2 * static_cast<std::size_t>(k)) << 8 | byte(p + 2 + 2 * static_cast<std::size_t>(k)))
                        : byte(p + 1 + static_cast<std::size_t>(k));
        layout.tables[id] = table;
        p += 1 + (precision ? 128u : 64u);
      }
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      layout.frame_marker = marker;
      const int components = byte(body + 5);
      for (int c = 0; c < components; ++c) {
        const std::size_t p = body + 6 + 3 * static_cast<std::size_t>(c);
        layout.sampling.emplace_back(byte(p + 1) >> 4, byte(p + 1) & 0x0F);
        layout.table_of_component.push_back(byte(p + 2));
      }
    }
    // The entropy-coded data after SOS has no length field, so the walk stops there once its
    // marker is recorded.
    if (marker == 0xDA) break;  // the scan follows
    at += 2 + length;
  }
  return layout;
}

}  // namespace corvane::test
