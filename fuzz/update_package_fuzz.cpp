// Feeds hostile bytes to the update package reader (gzip-compressed tar).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)corvane::update::extract_appimage(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
