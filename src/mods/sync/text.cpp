/*
 * Drops one leading "+" and leaves the rest to parse_decimal.
 */
#include "mods/sync/text.hpp"

#include "core/text.hpp"

namespace corvane::mods {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal(text);
}

}  // namespace corvane::mods
