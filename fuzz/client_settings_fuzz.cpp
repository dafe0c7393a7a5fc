// Feeds hostile bytes to the game's client settings reader, then does with what
// it accepts what the settings view does: shows every value, converts each
// member as a new value of its setting, stores it and writes the file again,
// which must read back as the same object.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_text.hpp"
#include "game/client_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = corvane::parse_client_settings(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file) return 0;
  (void)corvane::client_settings_values(*file);
  for (auto section = file->begin(); section != file->end(); ++section) {
    if (!section->is_object()) continue;
    for (auto member = section->begin(); member != section->end(); ++member) {
      const corvane::ClientSettingDef* def = corvane::find_client_setting(member.key());
      if (def == nullptr || corvane::section_name(def->kind) != section.key()) continue;
      if (auto stored = corvane::convert_setting_value(*def, *member)) *member = std::move(*stored);
    }
  }
  auto again = corvane::parse_client_settings(corvane::dump_json_indented(*file));
  if (!again || *again != *file) __builtin_trap();
  return 0;
}
