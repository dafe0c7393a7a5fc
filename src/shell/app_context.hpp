#pragma once
// Everything about the application that is not the launcher's own logic: its
// identity, the window "main", the page and its policy, the icon. Built once at
// start-up; read-only afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/endpoints.hpp"
#include "shell/asset_server.hpp"
#include "shell/asset_table.hpp"

namespace corvane {

struct MainWindowConfig {
  std::string label = "main";
  std::string title = "Corvane";
  std::string page = "index.html";
  int width = 1280;
  int height = 780;
  int min_width = 1080;
  int min_height = 660;
  // #140b0d, opaque: what shows before the page paints.
  std::uint8_t background[4] = {0x14, 0x0b, 0x0d, 0xff};
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA, rows top to bottom
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  MainWindowConfig main_window;
  AssetTable assets;
  std::string site_origin;  // the page's only frame source
  // Test build with another site: "data.js" as served, carrying that origin.
  std::optional<ServedScript> data_js;
  RgbaImage icon;
};

// From the build-time values, with the site of these endpoints.
AppContext build_app_context(AssetTable assets, const Endpoints& endpoints);

// Decodes a PNG into RGBA pixels; an empty image when it is not one.
RgbaImage decode_png_rgba(const unsigned char* data, std::size_t size);

}  // namespace corvane
