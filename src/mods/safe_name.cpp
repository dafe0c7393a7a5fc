#include "mods/safe_name.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace corvane {

bool is_safe_mod_file_name(std::string_view name) {
  // One recorded longer than a file system holds could never be removed.
  if (name.size() < 4 || name.size() > kLongestFileName) return false;
  if (!ascii_iequals(name.substr(name.size() - 4), ".zip")) return false;
  if (name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (!is_valid_utf8(name)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < name.size()) {
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace corvane
