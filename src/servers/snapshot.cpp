/*
 * Holds the shared rules for server access and connect addresses, and writes the page's state
 * snapshot as JSON text by hand in a fixed member order. The snapshot works from a copy of the
 * settings. It adds the game version through a cache keyed on the game path, then the running
 * server, each reached through its AppState wrapper's with call.
 */
#include "servers/snapshot.hpp"

#include <nlohmann/json.hpp>

namespace corvane {

namespace {

// A JSON string with the standard escapes; invalid UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view text) {
  out += nlohmann::json(std::string(text))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_string(out, *text);
  else
    out += "null";
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

bool server_access(const ServerConfig& server, const Settings& settings) {
  // A restricted server is accessible unless serverAccess holds an entry for it; that entry then
  // decides.
  if (!server.restricted) return true;
  auto it = settings.serverAccess.find(server.id);
  return it == settings.serverAccess.end() ? true : it->second;
}

std::string connect_address(const ServerConfig& server, const Settings& settings) {
  // For example, with useProxy set and a proxy address present, an override in serverAddresses is
  // still returned first. Without an override, the proxy address is used, and only then the
  // catalog address.
  if (auto it = settings.serverAddresses.find(server.id); it != settings.serverAddresses.end())
    return it->second;
  if (settings.useProxy && server.proxyAddress) return *server.proxyAddress;
  return server.address;
}

void normalise_selected_server(Settings& settings, const std::vector<ServerConfig>& catalog) {
  // Keeps the selection if it names an accessible server; otherwise the first accessible one in
  // catalog order is chosen. When none is accessible, the selection is left unchanged.
  for (const auto& server : catalog)
    if (server.id == settings.selectedServer && server_access(server, settings)) return;
  for (const auto& server : catalog) {
    if (server_access(server, settings)) {
      settings.selectedServer = server.id;
      return;
    }
  }
}

std::string state_snapshot_json(AppState& state) {
  const Settings settings = state.settings.copy();
  Settings direct = settings;
  // directAddress ignores useProxy, so the page can show both the chosen and the direct address.
  direct.useProxy = false;

  std::string out;
  out.reserve(512);
  out += "{\"settings\":{\"selectedServer\":";
  append_string(out, settings.selectedServer);
  out += ",\"minimizeOnLaunch\":";
  append_bool(out, settings.minimizeOnLaunch);
  out += ",\"useProxy\":";
  append_bool(out, settings.useProxy);
  out += ",\"launchArgs\":";
  append_string(out, settings.launchArgs);
  out += ",\"embers\":";
  append_bool(out, settings.embers);
  out += "},\"servers\":[";
  bool first = true;
  for (const auto& server : state.servers) {
    if (!first) out += ',';
    first = false;
    out += "{\"id\":";
    append_string(out, server.id);
    out += ",\"name\":";
    append_string(out, server.name);
    out += ",\"address\":";
    append_string(out, connect_address(server, settings));
    out += ",\"directAddress\":";
    append_string(out, connect_address(server, direct));
    out += ",\"proxyAddress\":";
    append_optional(out, server.proxyAddress);
    out += ",\"restricted\":";
    append_bool(out, server.restricted);
    out += ",\"access\":";
    // Uses the copied settings, so access agrees with the addresses written above.
    append_bool(out, server_access(server, settings));
    out += ",\"hasPassword\":";
    append_bool(out, settings.serverPasswords.contains(server.id));
    out += '}';
  }
  out += "],\"game\":{\"path\":";
  append_optional(out, settings.gamePath);
  out += ",\"version\":";

  std::optional<std::string> version;
  if (settings.gamePath) {
    // Held for the whole query, so the game is never run twice at once for it.
    version = state.gameVersionCache.with([&](GameVersionSlot& slot) {
      // A cached result for the same path is reused, including a failed (nullopt) one. A different
      // path runs the query and replaces the slot.
      if (slot && slot->first == *settings.gamePath) return slot->second;
      auto result = query_game_version(std::filesystem::path(*settings.gamePath));
      slot.emplace(*settings.gamePath, result);
      return result;
    });
  }
  append_optional(out, version);
  out += "},\"runningServer\":";
  state.runningServer.with(
      [&](const std::optional<std::string>& running) { append_optional(out, running); });
  out += '}';
  return out;
}

}  // namespace corvane
