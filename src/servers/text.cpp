/*
 * Trims and splits UTF-8 text at Unicode white space, and splits it into lines. Every result is a
 * view into the caller's text and lives only as long as that text. decode_at reads one code point
 * at a time for the space tests, while the bytes themselves pass through unchanged.
 */
#include "servers/text.hpp"

#include <cstddef>

namespace corvane {

namespace {

unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Decodes the (valid) sequence at i; sets len.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const unsigned char c = byte_at(s, i);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  // The length comes from the lead byte alone: 0xC3 gives 2, 0xE2 gives 3, and 0xF0 gives 4.
  len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (i + len > s.size()) {  // not valid UTF-8: treat as one opaque byte
    len = 1;
    return 0xFFFD;
  }
  // The lead byte keeps 5, 4 or 3 payload bits, and each continuation byte adds 6. For C3 A9 that
  // is (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (byte_at(s, i + k) & 0x3F);
  return cp;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 1;
    if (!is_unicode_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // Scan forward so multi-byte characters are decoded from their first byte.
  std::size_t end = begin;
  // end only moves past non-space characters. For a space, "ab", then the no-break space C2 A0,
  // begin is 1 and end stays at 3, so the trailing space is dropped and "ab" is left.
  std::size_t i = begin;
  while (i < text.size()) {
    std::size_t len = 1;
    const char32_t c = decode_at(text, i, len);
    i += len;
    if (!is_unicode_space(c)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t len = 1;
    const char32_t c = decode_at(text, i, len);
    if (is_unicode_space(c)) {
      if (start != std::string_view::npos) tokens.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Only a '\r' just before a '\n' is dropped; a final line without '\n' keeps its '\r'. A
    // trailing '\n' adds no empty line, so "a\r\nb\n" gives "a" and "b", and empty text gives no
    // lines.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace corvane
