/*
 * The program's one UTF-8 decoder, plus a validity check, lossy conversion and an encoder.
 * decode_utf8 reads one character at a time and reports how many bytes it took. is_valid_utf8 and
 * lossy_utf8 both walk the input by that length, so a bad sequence is judged the same way in each.
 */
#include "core/utf8.hpp"

namespace corvane {

// Precondition: at < bytes.size(), because byte(at) is read unchecked. Example: C3 A9 gives cp
// 0x03, then (0x03 << 6) | 0x29 = U+00E9, length 2.
Utf8Char decode_utf8(std::string_view bytes, std::size_t at) {
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char c = byte(at);
  if (c < 0x80) return {c, 1, true};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  }
  // The second byte is checked against the narrowed lo..hi range. Later bytes only need the
  // 10xxxxxx form. Example: E0 80 fails here with length 1, since 0x80 < 0xA0.
  std::size_t j = at + 1;
  if (len == 0 || j >= n || byte(j) < lo || byte(j) > hi) return {0xFFFD, 1, false};
  cp = (cp << 6) | (byte(j) & 0x3F);
  ++j;
  while (j < at + len && j < n && (byte(j) & 0xC0) == 0x80) {
    cp = (cp << 6) | (byte(j) & 0x3F);
    ++j;
  }
  // j stops at the first byte that does not fit.
  if (j != at + len) return {0xFFFD, j - at, false};
  return {cp, len, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {  // ASCII runs need no decoding
      ++i;
      continue;
    }
    const Utf8Char ch = decode_utf8(bytes, i);
    if (!ch.valid) return false;
    i += ch.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char ch = decode_utf8(bytes, i);
    // A valid character is copied as its original bytes. An ill-formed subpart of any length
    // becomes one replacement character.
    if (ch.valid)
      out.append(bytes, i, ch.length);
    else
      out += "\xEF\xBF\xBD";
    i += ch.length;
  }
  return out;
}

// Example: 0xE9 falls in the two-byte branch and gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace corvane
