// Feeds hostile text to the Drive folder-view parser, the HTTP-date reader and the
// mods state file reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/http_date.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "mods/safe_name.hpp"
#include "mods/sync/drive.hpp"
#include "mods/sync/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text = corvane::lossy_utf8(bytes);
  for (const auto& entry : corvane::parse_drive_folder_page(text)) {
    if (entry.id.empty() || !corvane::is_safe_mod_file_name(entry.name)) __builtin_trap();
    for (char c : entry.id)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-'))
        __builtin_trap();
  }
  corvane::parse_http_date(bytes);
  corvane::parse_u64(bytes);
  auto state = corvane::parse_mods_state(bytes);
  // What is written must read back as the same set.
  if (corvane::parse_mods_state(corvane::serialize_mods_state(state)).managed != state.managed)
    __builtin_trap();
  return 0;
}
