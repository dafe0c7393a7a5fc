#include "core/utf8.hpp"

namespace corvane {

std::string lossy_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t j = i + 1;
    bool ok = len != 0 && j < n && byte(j) >= lo && byte(j) <= hi;
    if (ok) {
      ++j;
      while (j < i + len && j < n && (byte(j) & 0xC0) == 0x80) ++j;
      ok = j == i + len;
    }
    if (ok) {
      out.append(bytes, i, len);
    } else {
      out += "\xEF\xBF\xBD";  // j stops at the first byte that does not fit
    }
    i = j;
  }
  return out;
}

}  // namespace corvane
