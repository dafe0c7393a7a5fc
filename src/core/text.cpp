/*
 * Byte-level text helpers. parse_decimal wraps std::from_chars and refuses anything but a whole
 * run of ASCII digits. The white-space functions walk UTF-8 text with decode_utf8, advancing by
 * each character's length. split_lines cuts at '\n' bytes. The views returned point into the
 * caller's text.
 */
#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "core/utf8.hpp"

namespace corvane {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
  // from_chars alone would also take a leading '-' for nothing and stop quietly at
  // the first non-digit; both are refused here.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  // Overflow is refused here: "18446744073709551615" parses, but "18446744073709551616" gives
  // result_out_of_range.
  const auto [stop, error] = std::from_chars(digits.data(), end, value, 10);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // The ranges version also compares lengths, so "ab" against "ABC" is false.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char ch = decode_utf8(text, begin);
    if (!is_unicode_space(ch.code_point)) break;
    begin += ch.length;
  }
  // Scan forward so multi-byte characters are decoded from their first byte.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    const Utf8Char ch = decode_utf8(text, i);
    i += ch.length;
    // end stays just past the last non-space character. For "  ab " begin is 2 and end is 4,
    // giving "ab"; text that is all space gives an empty view.
    if (!is_unicode_space(ch.code_point)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const Utf8Char ch = decode_utf8(text, i);
    if (is_unicode_space(ch.code_point)) {
      if (start != std::string_view::npos) tokens.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += ch.length;
  }
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Stopping when start reaches the size is what drops the empty line after a final '\n'. Empty
  // text gives no lines, and "a\r\nb\n" gives "a" and "b".
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Only one '\r' is removed: "a\r\r" keeps "a\r".
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // Only a single '+' is taken off; "++5" and "-5" are refused by parse_decimal.
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal(text);
}

}  // namespace corvane
