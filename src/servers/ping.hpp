#pragma once
// Round-trip times to the servers, measured with the system "ping" tool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/app_state.hpp"

namespace corvane {

struct PingTarget {
  std::string id;
  std::string direct;
  std::optional<std::string> proxy;
};

struct PingResult {
  std::string id;
  std::optional<std::uint32_t> direct;
  std::optional<std::uint32_t> proxy;
};

// The time in a token such as "time=23.4" or "time<1": whole milliseconds, at least 1.
std::optional<std::uint32_t> parse_ping_time(std::string_view token);

// The time read from the tool's whole output: the first line holding a "ttl="
// token with a time token right after it (or, failing that, right before it).
std::optional<std::uint32_t> ping_time_from_output(std::string_view output);

// Pings the host part of an address once (port dropped).
std::optional<std::uint32_t> ping_host(const std::string& address);

// One target per server with a non-empty direct address, in catalog order.
std::vector<PingTarget> ping_targets(const std::vector<ServerConfig>& servers,
                                     const Settings& settings);

// Pings every address at once (two threads per target) and joins them all.
std::vector<PingResult> ping_all_servers(const std::vector<PingTarget>& targets);

// [{"id":..,"direct":..,"proxy":..},...]; the answer of the ping command.
nlohmann::ordered_json ping_results_value(const std::vector<PingResult>& results);

}  // namespace corvane
