#pragma once
// The 36 game client settings the page can change, and the reading and writing of
// them in a server profile's client settings file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "model/app_state.hpp"

namespace corvane {

enum class SettingKind { boolean, integer, floating };

struct SettingOption {
  std::int32_t value;
  std::string_view label;
};

struct ClientSettingDef {
  std::string_view key;
  SettingKind kind;
  std::string_view group;
  std::string_view label;
  std::string_view hint;
  double default_value;
  double min;
  double max;
  double step;
  double scale;
  std::string_view unit;
  std::span<const SettingOption> options;
};

const ClientSettingDef* find_client_setting(std::string_view key);

// "boolSettings", "intSettings" or "floatSettings".
std::string_view section_name(SettingKind kind);

// The catalog as sent to the page.
nlohmann::ordered_json client_settings_catalog_json();

// The value as it is stored in the file, or nullopt when the catalog refuses it.
std::optional<nlohmann::json> convert_setting_value(const ClientSettingDef& def,
                                                    const nlohmann::json& value);

// The value shown for each catalog key (defaults where the file has none).
nlohmann::ordered_json client_settings_values(const nlohmann::json& file);

// The file's object from its bytes (as parse_json_object reads it), or the
// damaged-file text.
std::expected<nlohmann::json, std::string> parse_client_settings(std::string_view text);

// The file's object, or the error text (the system's, or the damaged-file text).
std::expected<nlohmann::json, std::string> read_client_settings(const std::filesystem::path& folder,
                                                                std::string_view file_name);

// Command bodies.
CommandResult get_client_settings(AppState& state);
CommandResult set_client_setting(AppState& state, const std::string& key,
                                 const nlohmann::json& value, bool both);

}  // namespace corvane
