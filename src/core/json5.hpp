#pragma once
// A JSON5 reader (json5.org): comments, single-quoted strings and their escapes,
// unquoted identifier keys, trailing commas, hexadecimal numbers, Infinity and NaN.
// Nesting is kept on an explicit stack and capped at kJson5MaxDepth containers:
// a deeper text fails at the first bracket past the cap, before the rest is read.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

inline constexpr std::size_t kJson5MaxDepth = 512;

// The value of the text, which must be UTF-8. When an object repeats a key, the
// later value is kept. Objects come out with their keys in byte order. The failure
// text says where the reader stopped.
std::expected<nlohmann::json, std::string> parse_json5(std::string_view text);

}  // namespace corvane
