/*
 * Measures round-trip times by running the system ping tool once per address and reading the time
 * from its text output. ping_targets gives each server a direct address and, when it has a proxy
 * address, a proxied one. ping_all_servers pings them all in parallel threads and writes into a
 * results vector laid out like the targets. ping_results_value turns that vector into JSON rows.
 * Along the parse path from ping_time_from_output to parse_ping_time, any failure yields nullopt
 * rather than an error.
 */
#include "servers/ping.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/spawn.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/server_access.hpp"

namespace corvane {

namespace {

bool starts_with_ttl(std::string_view token) {
  // Compares only the first four bytes with ascii_iequals, so a token shorter than "ttl=" never
  // matches.
  return token.size() >= 4 && ascii_iequals(token.substr(0, 4), "ttl=");
}

// Reads the whole output; nullopt when reading fails.
std::optional<std::string> read_to_end(int fd) {
  std::string out;
  for (;;) {
    bool failed = false;
    // True means the pipe is merely empty for now; false means either end of output (return what
    // was read) or a read failure (nullopt).
    if (!drain_available(fd, out, failed)) {
      if (failed) return std::nullopt;
      return out;
    }
    pollfd p{fd, POLLIN, 0};
    // Waits with no time-out until the pipe has data or is closed; an interrupted poll just loops
    // back to draining.
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint32_t> parse_ping_time(std::string_view token) {
  // The number starts after the first '=' or '<', so "time=23.4" and "time<1" both work.
  const auto mark = token.find_first_of("=<");
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(mark + 1);
  std::size_t len = 0;
  std::size_t points = 0;
  // Takes the longest leading run of digits and points; a trailing unit such as "ms" is ignored.
  while (len < rest.size() && ((rest[len] >= '0' && rest[len] <= '9') || rest[len] == '.')) {
    if (rest[len] == '.') ++points;
    ++len;
  }
  const std::string_view number = rest.substr(0, len);
  // Rejects "time=", "time=1.2.3" and "time=.".
  if (number.empty() || points > 1 || number == ".") return std::nullopt;

  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  double value = 0;
  const auto [end, ec] =
      std::from_chars(number.data(), number.data() + number.size(), value,
                      std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Out of a double's range: huge when the whole part has a non-zero digit
    // (clamped below), else a vanishing fraction.
    const std::string_view whole = number.substr(0, number.find('.'));
    // For example, a whole part hundreds of digits long becomes kMax, while "0.000…" with a
    // vanishing fraction becomes 0.
    value = whole.find_first_not_of('0') == std::string_view::npos ? 0 : kMax;
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  double rounded = std::round(value);  // halves away from zero
  if (rounded > kMax) rounded = kMax;
  if (rounded < 0) rounded = 0;
  const auto ms = static_cast<std::uint32_t>(rounded);
  // For example, 23.5 gives 24, while 0.4 and 1.4 both round below 2 and report 1, so a reply
  // never reads as 0 ms.
  return ms < 2 ? 1 : ms;
}

std::optional<std::uint32_t> ping_time_from_output(std::string_view output) {
  const std::string text = lossy_utf8(output);
  for (std::string_view line : split_lines(text)) {
    const auto tokens = split_unicode_space(line);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!starts_with_ttl(tokens[i])) continue;
      // Prefers the token after ttl=, so "ttl=54 time=12.3 ms" gives 12; the token before it is
      // the fallback. A line with neither moves on to the next line.
      if (i + 1 < tokens.size())
        if (auto t = parse_ping_time(tokens[i + 1])) return t;
      if (i > 0)
        if (auto t = parse_ping_time(tokens[i - 1])) return t;
      break;  // only the first ttl= token of a line counts
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ping_host(const std::string& address) {
  // Cuts at the first colon, so "host:42420" pings "host".
  const std::string host = address.substr(0, address.find(':'));
  // A host that reads as an option would change what the tool does.
  if (host.starts_with('-')) return std::nullopt;

  SpawnOptions options;
  options.program = "ping";
  options.search_path = true;
  // One request (-c 1), a bounded reply wait (-W 2) and numeric output (-n). The host is a
  // separate argument, so no shell parses it.
  options.args = {"-c", "1", "-W", "2", "-n", host};
  // The C locale keeps ping's output in the untranslated form the parser expects, with '.' as the
  // decimal point.
  options.env = {{"LC_ALL", "C"}};
  options.out = ChildOutput::pipe();
  auto child = spawn_process(options);
  if (!child) return std::nullopt;
  auto output = read_to_end(child->output);
  // The pipe is closed and the child reaped before the output is checked, so a failed read still
  // leaves no unreaped child. waitpid is retried only on EINTR.
  close(child->output);
  int status = 0;
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!output) return std::nullopt;
  return ping_time_from_output(*output);
}

std::vector<PingTarget> ping_targets(const std::vector<ServerConfig>& servers,
                                     const Settings& settings) {
  // Forcing useProxy off and on gives both addresses whatever the user chose. An override in
  // serverAddresses still wins in both copies.
  Settings direct = settings;
  direct.useProxy = false;
  Settings proxied = settings;
  proxied.useProxy = true;
  std::vector<PingTarget> targets;
  for (const auto& server : servers) {
    std::string address = connect_address(server, direct);
    if (address.empty()) continue;
    std::optional<std::string> proxy;
    if (server.proxyAddress) proxy = connect_address(server, proxied);
    targets.push_back({server.id, std::move(address), std::move(proxy)});
  }
  return targets;
}

std::vector<PingResult> ping_all_servers(const std::vector<PingTarget>& targets) {
  std::vector<PingResult> results(targets.size());
  {
    // Declared after `results`, so an exception while starting threads joins the
    // ones already running before the results go away.
    std::vector<std::jthread> threads;
    threads.reserve(targets.size() * 2);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      results[i].id = targets[i].id;
      // Each thread writes only its own optional slot, so no lock is needed. The vectors are never
      // resized after this, so the captured references stay valid until the joins.
      threads.emplace_back([&target = targets[i], &slot = results[i].direct] {
        slot = ping_host(target.direct);
      });
      threads.emplace_back([&target = targets[i], &slot = results[i].proxy] {
        // A target without a proxy still gets a thread, which leaves its slot empty.
        if (target.proxy) slot = ping_host(*target.proxy);
      });
    }
    for (auto& t : threads) t.join();
  }
  return results;
}

nlohmann::ordered_json ping_results_value(const std::vector<PingResult>& results) {
  using Json = nlohmann::ordered_json;
  Json out = Json::array();
  for (const auto& result : results) {
    Json row = Json::object();
    row["id"] = result.id;
    // A missing time becomes JSON null; ordered_json keeps id, direct and proxy in that order.
    row["direct"] = result.direct ? Json(*result.direct) : Json();
    row["proxy"] = result.proxy ? Json(*result.proxy) : Json();
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace corvane
