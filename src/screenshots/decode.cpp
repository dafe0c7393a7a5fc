#include "screenshots/decode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "screenshots/jpeg_end.hpp"
#include "screenshots/screenshots.hpp"
#include "screenshots/thumbnail_path.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

enum class Format { png, jpeg, webp };

// By the name's ending, not path::extension(): a file named ".png" is a PNG too.
std::optional<Format> format_of(const fs::path& path) {
  const std::string name = ascii_lower(path.filename().native());
  if (name.ends_with(".png")) return Format::png;
  if (name.ends_with(".jpg") || name.ends_with(".jpeg")) return Format::jpeg;
  if (name.ends_with(".webp")) return Format::webp;
  return std::nullopt;
}

constexpr std::string_view kUnknownFormat = "Неизвестный формат изображения";

std::string too_large_text(std::uint64_t width, std::uint64_t height) {
  return "Изображение слишком большое: " + std::to_string(width) + " × " + std::to_string(height);
}

bool too_large(std::uint64_t width, std::uint64_t height) {
  return width * height > kMaxPicturePixels;
}

std::string open_error(const fs::path& path, int error) {
  return "Failed to open file “" + lossy_utf8(path.native()) + "”: " +
         errno_text(error);
}

// Reads the next piece; 0 at the end, -1 with errno set on failure.
ssize_t read_some(int fd, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::string read_error(const fs::path& path, int error) {
  return "Error reading file “" + lossy_utf8(path.native()) + "”: " +
         errno_text(error);
}

// --- PNG and JPEG: a gdk-pixbuf loader chosen by type ---------------------------

struct LoaderState {
  bool jpeg = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> refused;  // header size over the limit
  int rows_done = 0;  // decoded rows, from the loader's updates
  PictureSize target;  // from the size in the header
};

// libjpeg's output size at 1/scale: each side rounded up.
int scaled_side(int side, int scale) { return (side + scale - 1) / scale; }

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* state = static_cast<LoaderState*>(data);
  if (width < 1 || height < 1) return;  // the loader reports these itself
  if (too_large(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    // A zero size stops the loader before it allocates the pixel buffer.
    state->refused = {static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  state->target = thumbnail_size(width, height);
  if (!state->jpeg) return;
  // Asking for exactly the size of libjpeg's smallest scaled decode (1/2 to 1/8)
  // that is not below the target makes the JPEG loader decode at that scale and
  // leaves the rest of the scaling to us.
  const PictureSize target = state->target;
  int scale = 1;
  while (scale < 8 && scaled_side(width, scale * 2) >= target.width &&
         scaled_side(height, scale * 2) >= target.height)
    scale *= 2;
  if (scale > 1) gdk_pixbuf_loader_set_size(loader, scaled_side(width, scale), scaled_side(height, scale));
}

void on_area_updated(GdkPixbufLoader*, gint, gint y, gint, gint height, gpointer data) {
  auto* state = static_cast<LoaderState*>(data);
  state->rows_done = std::max(state->rows_done, y + height);
}

std::string take_message(GError*& error, std::string_view fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  g_clear_error(&error);
  return text;
}

std::expected<Picture, std::string> decode_with_pixbuf(const RegularFile& file, const fs::path& path,
                                                      const char* type) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
  if (loader == nullptr) return std::unexpected(take_message(error, "no image loader"));
  std::shared_ptr<GdkPixbufLoader> owner(loader, [](GdkPixbufLoader* l) { g_object_unref(l); });
  LoaderState state;
  state.jpeg = std::string_view(type) == "jpeg";
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &state);
  g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &state);

  // Close exactly once, whatever happens; a second failure text is not wanted.
  auto close_loader = [&](bool want_error) -> std::optional<std::string> {
    GError* close_error = nullptr;
    bool ok = gdk_pixbuf_loader_close(loader, want_error ? &close_error : nullptr);
    if (ok || !want_error) return std::nullopt;
    return take_message(close_error, "image could not be decoded");
  };

  const UniqueFd& fd = file.fd;
  JpegEndScanner jpeg_end;
  std::vector<std::uint8_t> buffer(256 * 1024);
  for (;;) {
    ssize_t n = read_some(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      int saved = errno;
      close_loader(false);
      return std::unexpected(read_error(path, saved));
    }
    if (n == 0) break;
    if (state.jpeg) jpeg_end.feed(buffer.data(), static_cast<std::size_t>(n));
    if (!gdk_pixbuf_loader_write(loader, buffer.data(), static_cast<gsize>(n), &error)) {
      close_loader(false);
      if (state.refused) {
        g_clear_error(&error);
        return std::unexpected(too_large_text(state.refused->first, state.refused->second));
      }
      return std::unexpected(take_message(error, "image could not be decoded"));
    }
  }
  if (auto failed = close_loader(true)) {
    if (state.refused) return std::unexpected(too_large_text(state.refused->first, state.refused->second));
    return std::unexpected(*failed);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (decoded == nullptr) return std::unexpected(std::string("image could not be decoded"));
  // The loaders accept a file cut short and leave the missing rows blank.
  if (state.rows_done < gdk_pixbuf_get_height(decoded) || (state.jpeg && !jpeg_end.complete()))
    return std::unexpected(std::string("Изображение повреждено: данные обрываются"));

  // Areas averaged when reducing, interpolated when enlarging.
  GdkPixbuf* result = nullptr;
  const PictureSize target = state.target;
  if (target.width == gdk_pixbuf_get_width(decoded) && target.height == gdk_pixbuf_get_height(decoded))
    result = GDK_PIXBUF(g_object_ref(decoded));
  else
    result = gdk_pixbuf_scale_simple(decoded, target.width, target.height, GDK_INTERP_BILINEAR);
  if (result == nullptr) return std::unexpected(std::string("image could not be scaled"));
  if (gdk_pixbuf_get_bits_per_sample(result) != 8 || gdk_pixbuf_get_n_channels(result) < 3) {
    g_object_unref(result);
    return std::unexpected(std::string("unsupported pixel format"));
  }
  Picture picture;
  picture.width = gdk_pixbuf_get_width(result);
  picture.height = gdk_pixbuf_get_height(result);
  picture.channels = gdk_pixbuf_get_n_channels(result);
  picture.stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(result));
  picture.pixels = gdk_pixbuf_read_pixels(result);
  picture.owner = std::shared_ptr<void>(result, [](void* p) { g_object_unref(p); });
  return picture;
}

// --- WebP: libwebp's scaled decode ------------------------------------------------

std::string_view webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "unknown error";
  }
}

std::string webp_error(VP8StatusCode status) {
  return "Could not decode WebP image: " + std::string(webp_status_text(status));
}

// Reads up to `size` bytes from the start; fewer only at the end of the file.
std::expected<std::size_t, int> read_up_to(int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = read_some(fd, buffer + done, size - done);
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The most bytes a WebP file of this picture is let to hold: more than any encoder
// writes for it (lossy or lossless, with alpha), plus room for the metadata
// chunks (colour profile, Exif, XMP), and never more than the ceiling.
std::uint64_t webp_file_limit(std::uint64_t width, std::uint64_t height) {
  return std::min(width * height * kWebpBytesPerPixel + kWebpMetadataBytes, kWebpMaxFileBytes);
}

std::expected<Picture, std::string> decode_webp(const RegularFile& opened, const fs::path& path) {
  const UniqueFd& fd = opened.fd;
  auto read_failed = [&](int error) { return read_error(path, error); };

  // The picture's size is in the first 30 bytes of every kind of WebP file.
  std::uint8_t head[64];
  const std::size_t head_size = CORVANE_TRY_OR(read_up_to(fd.get(), head, sizeof head), read_failed);
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(head, head_size, &features);
  if (status != VP8_STATUS_OK) return std::unexpected(webp_error(status));
  if (features.width < 1 || features.height < 1) return std::unexpected(webp_error(VP8_STATUS_BITSTREAM_ERROR));
  const auto header_width = static_cast<std::uint64_t>(features.width);
  const auto header_height = static_cast<std::uint64_t>(features.height);
  if (too_large(header_width, header_height))
    return std::unexpected(too_large_text(header_width, header_height));

  const std::uint64_t limit = webp_file_limit(header_width, header_height);
  const std::uint64_t file_size = opened.size;
  if (file_size > limit)
    return std::unexpected("Файл слишком велик для изображения " + std::to_string(header_width) + " × " +
                           std::to_string(header_height));
  // The file as it was measured: bytes added meanwhile are not read.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max<std::uint64_t>(file_size, head_size)));
  std::copy(head, head + head_size, data.begin());
  const std::size_t rest =
      CORVANE_TRY_OR(read_up_to(fd.get(), data.data() + head_size, data.size() - head_size), read_failed);
  data.resize(head_size + rest);

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::unexpected(webp_error(VP8_STATUS_INVALID_PARAM));
  PictureSize target = thumbnail_size(features.width, features.height);
  config.options.use_scaling = 1;
  config.options.scaled_width = target.width;
  config.options.scaled_height = target.height;
  config.output.colorspace = MODE_RGB;  // alpha dropped
  status = WebPDecode(data.data(), data.size(), &config);
  if (status != VP8_STATUS_OK) {
    WebPFreeDecBuffer(&config.output);
    return std::unexpected(webp_error(status));
  }
  auto* output = new WebPDecBuffer(config.output);
  Picture picture;
  picture.width = output->width;
  picture.height = output->height;
  picture.channels = 3;
  picture.stride = static_cast<std::size_t>(output->u.RGBA.stride);
  picture.pixels = output->u.RGBA.rgba;
  picture.owner = std::shared_ptr<void>(output, [](void* p) {
    auto* buffer = static_cast<WebPDecBuffer*>(p);
    WebPFreeDecBuffer(buffer);
    delete buffer;
  });
  return picture;
}

}  // namespace

std::expected<Picture, std::string> decode_for_thumbnail(const fs::path& path) {
  if (!format_of(path)) return std::unexpected(std::string(kUnknownFormat));
  const auto opened =
      CORVANE_TRY_OR(open_screenshot(path), [&](const OsError& error) { return open_error(path, error.code); });
  return decode_for_thumbnail(opened, path);
}

std::expected<Picture, std::string> decode_for_thumbnail(const RegularFile& file, const fs::path& path) {
  auto format = format_of(path);
  if (!format) return std::unexpected(std::string(kUnknownFormat));
  switch (*format) {
    case Format::png: return decode_with_pixbuf(file, path, "png");
    case Format::jpeg: return decode_with_pixbuf(file, path, "jpeg");
    case Format::webp: return decode_webp(file, path);
  }
  return std::unexpected(std::string(kUnknownFormat));
}

}  // namespace corvane
