// Feeds hostile text to the JSON5 reader and to the description parser (BOMs,
// key folding), and writes every accepted value back out.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json5.hpp"
#include "mods/user/mod_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = corvane::parse_json5(text);
  // Nesting is capped, so the recursive writer takes any accepted value.
  if (value) (void)value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)corvane::parse_mod_info(text, "Stem");
  return 0;
}
