#pragma once
// "mods-state.json": the names in a profile's Mods folder that the launcher placed
// and may therefore remove later.

#include <expected>
#include <filesystem>
#include <set>
#include <string>

namespace corvane {

struct ModsState {
  std::set<std::string> managed;  // ordered by bytes, unique
};

// Never fails: a missing, unreadable or malformed file gives an empty set.
ModsState load_mods_state(const std::filesystem::path& path);

// Parses the file's bytes; an empty set for anything but the accepted forms.
ModsState parse_mods_state(std::string_view bytes);

// The exact bytes written: pretty JSON, two-space indentation, no final newline.
std::string serialize_mods_state(const ModsState& state);

// One write that creates or truncates the file (0666 before the umask). The
// failure is the system's text.
std::expected<void, std::string> save_mods_state(const std::filesystem::path& path,
                                                 const ModsState& state);

}  // namespace corvane
