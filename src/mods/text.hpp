#pragma once
// Small text helpers of the mods synchronisation: UTF-8 checks and decimal numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::mods {

bool is_valid_utf8(std::string_view bytes);

// Every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// An unsigned decimal number that fits in 64 bits, optionally preceded by one "+",
// with no other character.
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace corvane::mods
