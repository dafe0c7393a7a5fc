#pragma once
// The one record every command shares for the whole run.

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "model/settings.hpp"

namespace corvane {

struct ServerConfig {
  std::string id;
  std::string name;
  std::string address;
  std::optional<std::string> proxyAddress;
  std::optional<std::string> modsArchive;
  std::optional<std::string> modsFolder;
  bool modsPassword = false;
  bool listed = false;
  bool restricted = false;
};

// The release found by the last successful update check, with its verified package.
struct PendingUpdate {
  std::string version;
  std::string package;
};

// (game folder text, version text or none)
using GameVersionSlot = std::optional<std::pair<std::string, std::optional<std::string>>>;

struct AppState {
  explicit AppState(std::vector<ServerConfig> catalog, Settings initial)
      : servers(std::move(catalog)), settings(std::move(initial)) {}

  const std::vector<ServerConfig> servers;
  Guarded<Settings> settings;
  Guarded<std::optional<PendingUpdate>> pendingUpdate;
  Guarded<std::optional<std::string>> runningServer;
  Guarded<GameVersionSlot> gameVersionCache;
  std::atomic<bool> updateCheckBusy{false};
  std::atomic<bool> modsSyncBusy{false};

  const ServerConfig* find_server(std::string_view id) const {
    for (const auto& s : servers)
      if (s.id == id) return &s;
    return nullptr;
  }
};

}  // namespace corvane
