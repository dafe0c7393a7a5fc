#pragma once
// The folders of one profile's mods synchronisation, and the step every
// synchronisation starts with.

#include <expected>
#include <filesystem>
#include <string>

namespace corvane {
class ProgressEmitter;
}

namespace corvane::mods {

// The folders and file of one profile's mods synchronisation.
struct ModsFolders {
  std::filesystem::path mods, download, state;
};

// The start of every synchronisation: creates the profile's mods folder and sends
// the "check" step.
std::expected<ModsFolders, std::string> begin_mods_sync(const std::filesystem::path& profile,
                                                        ProgressEmitter& progress);

}  // namespace corvane::mods
