#pragma once
// A mod's description: what "modinfo.json" says, with defaults for every field.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

struct ModInfo {
  std::string modId;
  std::string name;
  std::string version;
  std::string side;  // lower case
  bool requiredOnServer = true;

  bool operator==(const ModInfo&) const = default;
};

// {"modId", "name", "version", "side", "requiredOnServer"}, in that order.
nlohmann::ordered_json mod_info_json(const ModInfo& info);

// The description's keys by their Unicode lower-case form.
using FoldedKeys = std::map<std::string, nlohmann::json>;

// Byte-order marks at the start dropped, JSON5 parsed, keys folded; the only
// failure is "Не удалось прочитать modinfo.json".
std::expected<ModInfo, std::string> parse_mod_info(std::string_view text, std::string_view stem);

// Finds, reads and parses the archive's description; the failure text otherwise.
std::expected<ModInfo, std::string> read_mod_info(const std::filesystem::path& archive);

}  // namespace corvane
