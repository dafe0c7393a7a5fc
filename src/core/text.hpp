#pragma once
// Decimal and hex digits, ASCII case folding, Unicode white space and line
// splitting, for outside programs' output, answers from servers and the player's
// launch arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The value of an ASCII hex digit (either case), or -1.
int hex_value(char c);

// A number written only with ASCII digits (no sign, no blank, at least one digit)
// that fits in 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view digits);

// The same, optionally preceded by one "+" and nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// ASCII letters folded to lower case; every other byte is kept as it is, whatever
// the locale.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_space(char32_t c);

// Trims Unicode white space at both ends of UTF-8 text (ill-formed bytes are not space).
std::string_view trim_unicode_space(std::string_view text);

// Splits UTF-8 text at runs of Unicode white space; no empty tokens.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// Splits at each '\n'; a '\r' that ends a line (the last one too) is removed. A
// final line without a line feed counts; text ending in '\n' has no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace corvane
