#pragma once
// Little-endian fields of ZIP records (end of central directory, central and local
// headers). The caller makes sure the field's bytes are there.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane {

inline std::uint16_t zip_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

inline std::uint32_t zip_u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(zip_u16(bytes, at)) |
         (static_cast<std::uint32_t>(zip_u16(bytes, at + 2)) << 16);
}

}  // namespace corvane
