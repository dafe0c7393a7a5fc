#pragma once
// Whether each server is online, and its player counts where the public
// master-server list knows them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/app_state.hpp"

namespace corvane {

struct StatusTarget {
  std::string id;
  std::string address;
  bool listed = false;
};

struct ServerStatus {
  std::string id;
  bool online = false;
  std::optional<std::uint32_t> players;
  std::optional<std::uint32_t> max;
};

inline constexpr std::string_view kMasterListPath = "/api/v1/servers/list";
inline constexpr std::string_view kDefaultGamePort = "42420";
inline constexpr auto kMasterListTimeout = std::chrono::seconds(20);
inline constexpr auto kProbeTimeout = std::chrono::seconds(4);

// The address itself when it holds a ':', else the address with ":42420".
std::string with_default_port(std::string_view address);

// One target per server whose current address is not empty, in catalog order.
std::vector<StatusTarget> status_targets(const std::vector<ServerConfig>& servers,
                                         const Settings& settings);

// Connects over TCP (first resolved address only), sends the 8-byte greeting and
// waits for 4 bytes back; each step bounded by `limit`.
bool probe_server(const std::string& address,
                  std::chrono::milliseconds limit = kProbeTimeout);

// Fetches the list from `origin` (scheme and host) when a target is listed, then
// answers a row per target (none for listed targets when the list is unavailable).
// ca_file: HttpRequest::ca_file.
std::vector<ServerStatus> query_server_statuses(const std::vector<StatusTarget>& targets,
                                             std::string_view origin, std::string_view ca_file = {});

// [{"id":..,"online":..,"players":..,"max":..},...]; the answer of the status command.
nlohmann::ordered_json server_status_value(const std::vector<ServerStatus>& rows);

}  // namespace corvane
