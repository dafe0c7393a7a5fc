#pragma once
// The optional mod that ships inside the launcher: its entry in every view and
// its installation as a user mod.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct UserMod;
struct OptionalMod;

inline constexpr std::string_view kOptionalModId = "hitchlog";
inline constexpr std::string_view kOptionalModModId = "corvanehitchlog";
inline constexpr std::string_view kOptionalModFile = "CorvaneHitchLog.zip";

// The entry, installed when some listed mod has the mod id in any ASCII case.
OptionalMod optional_mod_entry(const std::vector<UserMod>& mods);

// Writes the compiled-in archive into ".optional" and adds it like a picked file;
// ".optional" is removed afterwards whatever happened. Calls run one at a time.
std::expected<void, std::string> install_optional_mod_file(const std::filesystem::path& user_mods,
                                                           const std::vector<std::string>& scopes);

}  // namespace corvane

namespace corvane::resources {

// The optional mod's archive, compiled in (config/config.cmake names the file).
std::span<const unsigned char> optional_mod_zip();

}  // namespace corvane::resources
