#pragma once
// The commands that change the launcher settings and answer a fresh snapshot:
// select_server, update_settings, set_server_password; and get_state. Their
// bodies; the handlers that read the arguments are in state/commands.cpp.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/call.hpp"

namespace corvane {

// The three optional members of update_settings' `patch`.
struct SettingsPatch {
  std::optional<bool> minimizeOnLaunch;
  std::optional<std::string> launchArgs;
  std::optional<bool> embers;
};

// Reads `patch` as an object (other members ignored) or as an array of exactly the
// three members in order; the problem text otherwise.
std::expected<SettingsPatch, std::string> read_settings_patch(const nlohmann::json& patch);

CommandResult get_state_body(Services& services);
CommandResult select_server_body(Services& services, const std::string& id,
                                 std::optional<bool> proxy);
CommandResult update_settings_body(Services& services, const SettingsPatch& patch);
CommandResult set_server_password_body(Services& services, const std::string& id,
                                       const std::string& password);

}  // namespace corvane
