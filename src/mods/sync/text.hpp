#pragma once
// Decimal numbers of the mods synchronisation.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::mods {

// An unsigned decimal number that fits in 64 bits, optionally preceded by one "+",
// with no other character.
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace corvane::mods
