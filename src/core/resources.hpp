#pragma once
// Files compiled into the program (resources/).

#include <span>

namespace corvane::resources {

// The launcher's icon: a 512 x 512 RGBA PNG (resources/icon.png).
std::span<const unsigned char> desktop_icon_png();

// The optional mod's archive (config/config.cmake names the file).
std::span<const unsigned char> optional_mod_zip();

}  // namespace corvane::resources
