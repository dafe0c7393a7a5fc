#pragma once
// The one gate for a file name taken from outside (archive entries, the state
// file, Drive titles, user mods) before it is joined to a launcher folder.

#include <cstddef>
#include <string_view>

namespace corvane {

// The longest file name (in bytes) that a file system holds.
inline constexpr std::size_t kLongestFileName = 255;

// A plain ".zip" file name that stays inside the folder it is joined to: longer
// than 3 bytes and at most 255 bytes (what a file system holds), ends in ".zip"
// in any letter case, does not start with ".", holds no "..", no "/", ":" or
// backslash and no control character (U+0000-U+001F, U+007F-U+009F). Bytes that
// are not UTF-8 make the name unsafe.
bool is_safe_mod_file_name(std::string_view name);

}  // namespace corvane
