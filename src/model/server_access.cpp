/*
 * Decides whether a server may be used and which address reaches it, and moves selectedServer to
 * the first usable catalog server.
 */
#include "model/server_access.hpp"

namespace corvane {

bool server_access(const ServerConfig& server, const Settings& settings) {
  if (!server.restricted) return true;
  auto it = settings.serverAccess.find(server.id);
  // A restricted server with no serverAccess entry is still allowed.
  return it == settings.serverAccess.end() ? true : it->second;
}

std::string connect_address(const ServerConfig& server, const Settings& settings) {
  // An address set for the server wins over the proxy choice.
  if (auto it = settings.serverAddresses.find(server.id); it != settings.serverAddresses.end())
    return it->second;
  if (settings.useProxy && server.proxyAddress) return *server.proxyAddress;
  return server.address;
}

void normalise_selected_server(Settings& settings, const std::vector<ServerConfig>& catalog) {
  for (const auto& server : catalog)
    if (server.id == settings.selectedServer && server_access(server, settings)) return;
  // If no server is usable, selectedServer stays as it was.
  for (const auto& server : catalog) {
    if (server_access(server, settings)) {
      settings.selectedServer = server.id;
      return;
    }
  }
}

}  // namespace corvane
