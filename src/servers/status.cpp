/*
 * Decides whether each configured server is online. Listed servers are looked up in the master
 * list, which is fetched and streamed once through MasterListReader for all of them. Unlisted
 * servers get a direct TCP probe that sends a fixed greeting and waits for four answer bytes.
 * query_server_statuses joins both kinds into rows in target order. server_status_value writes the
 * rows as JSON, with null for unknown counts.
 */
#include "servers/status.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/http.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "model/server_access.hpp"
#include "servers/master_list.hpp"

namespace corvane {

namespace {

constexpr unsigned char kGreeting[8] = {0x00, 0x00, 0x00, 0x04, 0x08, 0x0f, 0x52, 0x00};

// "host:port" with the port as a decimal number up to 65535; an IPv6 host may be
// written in brackets.
bool split_host_port(const std::string& address, std::string& host, std::string& port) {
  // Splits at the last colon, so "[::1]:42420" gives host "::1" and port "42420" once the brackets
  // are removed.
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // Ports longer than five characters are refused before parsing, so "000080" fails.
  if (port.size() > 5) return false;
  const auto value = parse_decimal(port);
  return value && *value <= 65535;
}

bool wait_for(int fd, short events, std::chrono::milliseconds limit) {
  pollfd p{fd, events, 0};
  for (;;) {
    // After an EINTR, poll restarts with the full limit. A time-out (0) or an error gives false.
    const int rc = poll(&p, 1, static_cast<int>(limit.count()));
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// key is the target's address with the default port; target is that target's index; the counts are
// valid only when found is set.
struct ListMatch {
  std::string key;
  std::size_t target = 0;
  bool found = false;
  std::uint32_t players = 0;
  std::uint32_t max = 0;
};

// Reads the list from the network straight into the matches; false when it is
// unavailable in any way.
bool fetch_matches(std::string_view origin, std::string_view ca_file, std::vector<ListMatch>& matches) {
  // The longest key becomes the reader's serverIP cap: a longer IP text can match no key, so it
  // need not be kept.
  std::size_t longest = 0;
  for (const auto& m : matches) longest = std::max(longest, m.key.size());
  MasterListReader reader(
      [&](const MasterEntry& entry) {
        if (!entry.serverIP || entry.serverIPTooLong) return;
        const std::string key = with_default_port(*entry.serverIP);
        for (auto& m : matches) {
          // Only the first list entry for an address counts, but one entry fills every match with
          // that key.
          if (!m.found && m.key == key) {
            m.found = true;
            m.players = entry.players;
            m.max = entry.maxPlayers;
          }
        }
      },
      longest);

  HttpRequest request;
  request.url = std::string(origin) + std::string(kMasterListPath);
  request.total_timeout = kMasterListTimeout;
  request.ca_file = ca_file;
  bool bad_status = false;
  auto response = http_get_stream(
      request,
      [&](const HttpResponse& head) {
        // A status of 400 or above stops the stream, and bad_status makes the fetch fail below.
        bad_status = head.status >= 400;
        return !bad_status;
      },
      [&](std::string_view chunk) { return reader.feed(chunk); });
  // finish runs only after a full download, so that a truncated list or trailing text is rejected.
  if (!response || bad_status || reader.failed()) return false;
  return reader.finish();
}

}  // namespace

std::string with_default_port(std::string_view address) {
  std::string out(address);
  // Any colon, even inside an IPv6 address, counts as a port already; "host" becomes "host:"
  // followed by kDefaultGamePort.
  if (out.find(':') == std::string::npos) {
    out += ':';
    out += kDefaultGamePort;
  }
  return out;
}

std::vector<StatusTarget> status_targets(const std::vector<ServerConfig>& servers,
                                         const Settings& settings) {
  std::vector<StatusTarget> targets;
  for (const auto& server : servers) {
    // Unlike ping_targets, status targets follow the user's current useProxy choice.
    std::string address = connect_address(server, settings);
    if (address.empty()) continue;
    targets.push_back({server.id, std::move(address), server.listed});
  }
  return targets;
}

bool probe_server(const std::string& address, std::chrono::milliseconds limit) {
  std::string host, port;
  if (!split_host_port(with_default_port(address), host, port)) return false;

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // Only the first resolved address is tried.
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
    return false;
  const UniqueFd socket_fd{
      socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol)};
  const int fd = socket_fd.get();
  int rc = fd < 0 ? -1 : connect(fd, found->ai_addr, found->ai_addrlen);
  // errno is saved before freeaddrinfo can change it.
  const int connect_errno = errno;
  freeaddrinfo(found);
  if (fd < 0) return false;
  if (rc != 0) {
    // The non-blocking connect lets the wait honour limit. SO_ERROR then tells whether the pending
    // connect succeeded.
    if (connect_errno != EINPROGRESS || !wait_for(fd, POLLOUT, limit)) return false;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
  }

  // Blocking from here on, with read and write time-outs.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{};
  // For example, 1500 ms becomes 1 s and 500000 µs.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return false;

  std::size_t sent = 0;
  while (sent < sizeof kGreeting) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; partial sends loop
    // until all bytes are out.
    const ssize_t n = send(fd, kGreeting + sent, sizeof kGreeting - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  unsigned char answer[4];
  std::size_t got = 0;
  // Any four bytes count as online; their content is not checked.
  while (got < sizeof answer) {
    const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // closed early, time-out or failure
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::vector<ServerStatus> query_server_statuses(const std::vector<StatusTarget>& targets,
                                             std::string_view origin, std::string_view ca_file) {
  std::vector<ListMatch> matches;
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (targets[i].listed) matches.push_back({with_default_port(targets[i].address), i});
  // No fetch happens when nothing is listed.
  const bool list_available = !matches.empty() && fetch_matches(origin, ca_file, matches);

  std::vector<ServerStatus> rows;
  std::size_t next_match = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const StatusTarget& target = targets[i];
    if (target.listed) {
      const ListMatch& m = matches[next_match++];
      // When the list is unavailable, a listed server gets no row at all rather than an offline
      // one.
      if (!list_available) continue;
      if (m.found)
        rows.push_back({target.id, true, m.players, m.max});
      else
        rows.push_back({target.id, false, std::nullopt, std::nullopt});
    } else {
      // Unlisted servers are probed one after another, each bounded by the probe's own time limit.
      rows.push_back({target.id, probe_server(target.address), std::nullopt, std::nullopt});
    }
  }
  return rows;
}

nlohmann::ordered_json server_status_value(const std::vector<ServerStatus>& rows) {
  using Json = nlohmann::ordered_json;
  Json out = Json::array();
  for (const auto& status : rows) {
    Json row = Json::object();
    row["id"] = status.id;
    row["online"] = status.online;
    // Players and max are null for probed servers and for listed servers missing from the list.
    row["players"] = status.players ? Json(*status.players) : Json();
    row["max"] = status.max ? Json(*status.max) : Json();
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace corvane
