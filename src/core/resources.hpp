#pragma once
// Files compiled into the program (resources/).

#include <span>

namespace corvane::resources {

// The launcher's icon: a 512 x 512 RGBA PNG (resources/icon.png).
std::span<const unsigned char> desktop_icon_png();

}  // namespace corvane::resources
