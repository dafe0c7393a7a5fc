/*
 * Parses decimal text digit by digit; an empty text, a lone "+" or any non-digit gives nullopt.
 */
#include "mods/text.hpp"

namespace corvane::mods {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
    // The check runs before multiplying. With value 1844674407370955161, digit 5 gives exactly
    // UINT64_MAX, while digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace corvane::mods
