/*
 * Builds the read-only application context at start-up from the build-time identity, the asset
 * table and the endpoints' site origin. It adds the data.js override that origin may need, and the
 * desktop icon, decoded through GdkPixbuf into plain RGBA rows.
 */
#include "shell/app_context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "core/build_config.hpp"
#include "core/resources.hpp"

namespace corvane {

RgbaImage decode_png_rgba(const unsigned char* data, std::size_t size) {
  RgbaImage image;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return image;
  // When the write fails, && skips the close, so the loader is closed in the else branch below
  // before it is released.
  bool ok = gdk_pixbuf_loader_write(loader, data, size, nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // The row stride can exceed width times channels, so each row is addressed through it. With 3
    // channels and a stride of 12, pixel (2,1) starts at byte 18.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.width = width;
    image.height = height;
    // GdkPixbuf sizes are never negative.
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const auto row = static_cast<std::size_t>(stride), step = static_cast<std::size_t>(channels);
    image.pixels.resize(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const guchar* p = pixels + y * row + x * step;
        std::uint8_t* q = &image.pixels[(y * w + x) * 4];
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        // Images with three channels get an opaque alpha of 0xff.
        q[3] = channels == 4 ? p[3] : 0xff;
      }
  } else if (!ok) {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  // The pixbuf belongs to the loader, so the loader is released only after its pixels have been
  // copied.
  g_object_unref(loader);
  return image;
}

AppContext build_app_context(AssetTable assets, const Endpoints& endpoints) {
  AppContext context;
  context.product_name = std::string(build::kProductName);
  context.version = std::string(build::kVersion);
  context.identifier = std::string(build::kIdentifier);
  context.assets = assets;
  context.site_origin = endpoints.site_origin;
  context.data_js = data_js_for_site(assets, build::kSiteOrigin, context.site_origin);
  auto png = resources::desktop_icon_png();
  context.icon = decode_png_rgba(png.data(), png.size());
  return context;
}

}  // namespace corvane
