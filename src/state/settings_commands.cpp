/*
 * Bodies of the state commands (snapshot, server choice, settings patch and server passwords),
 * plus the reader that turns a raw JSON patch into a SettingsPatch. Each body that changes
 * something goes through change_and_save, which applies the change to the settings and writes them
 * to settings_path(). It then answers with a fresh state snapshot. Patch errors are worded like
 * "invalid type: string \"x\", expected a boolean".
 */
#include "state/settings_commands.hpp"

#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/paths.hpp"
#include "core/try.hpp"
#include "game/snapshot.hpp"
#include "model/app_state.hpp"
#include "model/server_access.hpp"
#include "model/settings.hpp"

namespace corvane {

using nlohmann::json;

namespace {

// Names a JSON value for error text: strings with their JSON text, booleans and numbers in
// backticks, containers only by kind.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return "string " + dump_json(value);
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::null:
      return "null";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

template <class T>
std::expected<std::optional<T>, std::string> member(const json& value, std::string_view what) {
  // A null member means "leave unchanged", the same as a missing key.
  if (value.is_null()) return std::optional<T>{};
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, what));
  } else {
    if (!value.is_string()) return std::unexpected(invalid_type(value, what));
  }
  return std::optional<T>{value.get<T>()};
}

// Answers the write result; the change stays in memory either way.
template <class Change>
std::expected<void, CommandError> change_and_save(AppState& state, Change&& change) {
  // A failed write becomes an io error through io_command_error.
  CORVANE_TRY_OR(change_and_save_settings(state.settings, settings_path(), std::forward<Change>(change)),
                 io_command_error);
  return {};
}

CommandResult snapshot_answer(AppState& state) {
  // Built only after the settings lock is released.
  return state_snapshot(state);
}

}  // namespace

// Accepts an object with the fields by name, or an array of exactly three items by position.
// Missing or null members are left empty, and unknown keys are ignored. For example [true, null,
// false] sets minimizeOnLaunch to true and embers to false and leaves launchArgs empty; a two-item
// array fails with "invalid length 2".
std::expected<SettingsPatch, std::string> read_settings_patch(const json& patch) {
  SettingsPatch out;
  const json* values[3] = {nullptr, nullptr, nullptr};
  if (patch.is_object()) {
    if (auto it = patch.find("minimizeOnLaunch"); it != patch.end()) values[0] = &*it;
    if (auto it = patch.find("launchArgs"); it != patch.end()) values[1] = &*it;
    if (auto it = patch.find("embers"); it != patch.end()) values[2] = &*it;
  } else if (patch.is_array()) {
    if (patch.size() != 3)
      return std::unexpected("invalid length " + std::to_string(patch.size()) +
                             ", expected struct SettingsPatch with 3 elements");
    for (std::size_t i = 0; i < 3; ++i) values[i] = &patch[i];
  } else {
    return std::unexpected(invalid_type(patch, "struct SettingsPatch"));
  }
  if (values[0]) out.minimizeOnLaunch = CORVANE_TRY(member<bool>(*values[0], "a boolean"));
  if (values[1]) out.launchArgs = CORVANE_TRY(member<std::string>(*values[1], "a string"));
  if (values[2]) out.embers = CORVANE_TRY(member<bool>(*values[2], "a boolean"));
  return out;
}

CommandResult get_state_body(Services& services) { return snapshot_answer(services.state); }

CommandResult select_server_body(Services& services, const std::string& id,
                                 std::optional<bool> proxy) {
  AppState& state = services.state;
  // An unknown id is refused before the settings are touched.
  const ServerConfig* server = state.find_server(id);
  if (server == nullptr)
    return std::unexpected(command_error_new(ErrorCode::unknown_server, "Такого сервера нет"));
  const bool allowed =
      state.settings.with([&](const Settings& settings) { return server_access(*server, settings); });
  if (!allowed)
    return std::unexpected(command_error_new(ErrorCode::no_access, std::string(kNoAccessText)));
  CORVANE_TRY(change_and_save(state, [&](Settings& settings) {
    settings.selectedServer = server->id;
    // useProxy changes only for servers that have a proxy address, and an absent proxy argument
    // counts as false.
    if (server->proxyAddress) settings.useProxy = proxy.value_or(false);
  }));
  return snapshot_answer(state);
}

CommandResult update_settings_body(Services& services, const SettingsPatch& patch) {
  CORVANE_TRY(change_and_save(services.state, [&](Settings& settings) {
    if (patch.minimizeOnLaunch) settings.minimizeOnLaunch = *patch.minimizeOnLaunch;
    if (patch.launchArgs) settings.launchArgs = *patch.launchArgs;
    if (patch.embers) settings.embers = *patch.embers;
  }));
  return snapshot_answer(services.state);
}

CommandResult set_server_password_body(Services& services, const std::string& id,
                                       const std::string& password) {
  CORVANE_TRY(change_and_save(services.state, [&](Settings& settings) {
    // An empty password removes the server's entry rather than storing "".
    if (password.empty())
      settings.serverPasswords.erase(id);
    else
      settings.serverPasswords[id] = password;
  }));
  return snapshot_answer(services.state);
}

}  // namespace corvane
