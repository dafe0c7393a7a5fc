/*
 * Builds the page's state snapshot as ordered JSON: settings fields, one row per catalog server,
 * the game folder with its version, and the running server. Settings are copied once under their
 * lock, so every row comes from one consistent copy. The version lookup may run the game while
 * holding the cache lock.
 */
#include "game/snapshot.hpp"

#include <nlohmann/json.hpp>

#include "game/version.hpp"
#include "model/server_access.hpp"

namespace corvane {

nlohmann::ordered_json state_snapshot(AppState& state) {
  using Json = nlohmann::ordered_json;
  const Settings settings = state.settings.copy();
  // The same copy with the proxy off, so directAddress is what connect_address gives without it;
  // an address set in serverAddresses still wins in both rows.
  Settings direct = settings;
  direct.useProxy = false;
  auto optional = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(); };

  // Members are filled in locals first: a reference into an ordered object does
  // not survive the object's next new member.
  Json fields = Json::object();
  fields["selectedServer"] = settings.selectedServer;
  fields["minimizeOnLaunch"] = settings.minimizeOnLaunch;
  fields["useProxy"] = settings.useProxy;
  fields["launchArgs"] = settings.launchArgs;
  fields["embers"] = settings.embers;
  Json servers = Json::array();
  for (const auto& server : state.servers) {
    Json row = Json::object();
    row["id"] = server.id;
    row["name"] = server.name;
    row["address"] = connect_address(server, settings);
    row["directAddress"] = connect_address(server, direct);
    row["proxyAddress"] = optional(server.proxyAddress);
    row["restricted"] = server.restricted;
    row["access"] = server_access(server, settings);
    // Only whether a password is stored; the password itself is not written.
    row["hasPassword"] = settings.serverPasswords.contains(server.id);
    servers.push_back(std::move(row));
  }
  Json game = Json::object();
  game["path"] = optional(settings.gamePath);

  std::optional<std::string> version;
  // With no game folder there is no query and the version is null.
  if (settings.gamePath) version = cached_game_version(state.gameVersionCache, *settings.gamePath);
  game["version"] = optional(version);

  Json out = Json::object();
  out["settings"] = std::move(fields);
  out["servers"] = std::move(servers);
  out["game"] = std::move(game);
  state.runningServer.with(
      [&](const std::optional<std::string>& running) { out["runningServer"] = optional(running); });
  return out;
}

}  // namespace corvane
