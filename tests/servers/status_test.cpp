/*
 * Checks how server status is worked out: a direct TCP probe that sends an eight-byte greeting,
 * and a query that matches listed targets against one HTTP server list while probing unlisted ones
 * directly. The tests expect online for four or six reply bytes and offline for three, for an
 * immediate close or for no listener. TcpPeer and ListServer each run a loopback listener on a
 * kernel-chosen port in their own thread and record what the client sent, under a mutex, for the
 * test thread to read. Results are compared as rendered JSON, where a null players or max means
 * the count is unknown.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "core/build_config.hpp"
#include "servers/commands.hpp"
#include "servers/status.hpp"
#include "support/command_harness.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A loopback TCP server that accepts connections one after another and answers
// each with `reply` (after reading the 8-byte greeting), or stalls, or closes.
class TcpPeer {
 public:
  // answer reads the greeting, then sends reply_ and closes; close_at_once closes before reading
  // anything; stall reads the greeting and then holds the connection until the client closes it.
  enum class Mode { answer, close_at_once, stall };

  // The default reply is four zero bytes, the shortest reply the probe tests count as online.
  TcpPeer(Mode mode, std::string reply = std::string("\x00\x00\x00\x00", 4))
      : mode_(mode), reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed sin_port asks the kernel for a free port; getsockname below reads which one it
    // chose.
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, so serve only ever sees a socket that is already listening.
    thread_ = std::thread([this] { serve(); });
  }
  ~TcpPeer() {
    // Shutting down the listener makes a blocked accept4 fail, so serve returns; stop_ ends the
    // loop if serve was busy with a client at that moment instead.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    // In stall mode join waits until the client has closed its end, since serve blocks in recv
    // until then.
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string greeting() {
    std::lock_guard lock(mutex_);
    return greeting_;
  }

 private:
  void serve() {
    while (!stop_) {
      // A negative result, as after the destructor closes fd_, ends the thread.
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      if (mode_ == Mode::close_at_once) {
        close(client);
        continue;
      }
      std::string got;
      char buffer[8];
      // Each recv asks only for the bytes still missing, so at most 8 are read and anything past
      // the greeting stays unread; an early close or error leaves a shorter greeting.
      while (got.size() < 8) {
        ssize_t n = recv(client, buffer, 8 - got.size(), 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
      }
      {
        // Locked because the test thread reads greeting_ through greeting() while this thread
        // writes it.
        std::lock_guard lock(mutex_);
        greeting_ = got;
      }
      if (mode_ == Mode::answer) {
        // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
        // process.
        send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        close(client);
      } else {
        // Stall: keep the connection open until the client gives up.
        while (recv(client, buffer, 1, 0) > 0) {
        }
        close(client);
      }
    }
  }

  Mode mode_;
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string greeting_;
  std::thread thread_;
};

// A port on loopback where nothing listens.
std::string closed_address() {
  // Binds to port 0 to learn a free port, then closes the socket without ever listening, so the
  // returned address has no listener.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

TEST(StatusProbe, OnlineOnlyWhenFourBytesComeBack) {
  TcpPeer four(TcpPeer::Mode::answer);
  EXPECT_TRUE(probe_server(four.address()));
  // The probe's greeting is checked byte for byte against the expected eight bytes.
  EXPECT_EQ(four.greeting(), std::string("\x00\x00\x00\x04\x08\x0f\x52\x00", 8));

  TcpPeer more(TcpPeer::Mode::answer, "123456");
  EXPECT_TRUE(probe_server(more.address()));

  TcpPeer three(TcpPeer::Mode::answer, "abc");
  EXPECT_FALSE(probe_server(three.address()));

  TcpPeer closes(TcpPeer::Mode::close_at_once);
  EXPECT_FALSE(probe_server(closes.address()));

  EXPECT_FALSE(probe_server(closed_address()));
  // A port that is not a number, or one above 65535, also reports offline.
  EXPECT_FALSE(probe_server("127.0.0.1:notaport"));
  EXPECT_FALSE(probe_server("127.0.0.1:70000"));
}

// With a 300 ms limit the stalled read must last at least that long and end well before 3 s, so
// the limit applies to waiting for the answer.
TEST(StatusProbe, StallingServerIsOfflineAfterTheReadLimit) {
  TcpPeer stall(TcpPeer::Mode::stall);
  const auto start = Clock::now();
  EXPECT_FALSE(probe_server(stall.address(), std::chrono::milliseconds(300)));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// Without a limit argument the probe waits about four seconds; the window of 3.9 s to 6 s allows
// for timer slack.
TEST(StatusProbe, RealLimitIsFourSeconds) {
  TcpPeer stall(TcpPeer::Mode::stall);
  const auto start = Clock::now();
  EXPECT_FALSE(probe_server(stall.address()));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(3900));
  EXPECT_LT(took, std::chrono::milliseconds(6000));
}

// Any colon keeps the text as it is, even with an empty port; otherwise :42420 is appended, so
// empty input gives ":42420".
TEST(WithDefaultPort, AddsThePortOnlyWithoutAColon) {
  EXPECT_EQ(with_default_port("1.2.3.4"), "1.2.3.4:42420");
  EXPECT_EQ(with_default_port("host:1"), "host:1");
  EXPECT_EQ(with_default_port("host:"), "host:");
  EXPECT_EQ(with_default_port(""), ":42420");
}

// With useProxy on, the first target carries the proxy address and is listed; blanking the address
// stored for "main" removes one target and leaves only "test".
TEST(StatusTargets, CurrentAddressesAndEmptyOnesLeftOut) {
  auto catalog = test::sample_catalog();
  Settings s = default_settings();
  s.useProxy = true;
  auto targets = status_targets(catalog, s);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].address, "127.0.0.2");  // the proxy address while it is on
  EXPECT_TRUE(targets[0].listed);
  EXPECT_EQ(targets[1].address, "127.0.0.1:9020");
  EXPECT_FALSE(targets[1].listed);
  s.serverAddresses["main"] = "";
  targets = status_targets(catalog, s);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].id, "test");
}

// A loopback master-server list.
class ListServer {
 public:
  ListServer() {
    // Counts each request and records its User-Agent; the body is body_ as the test set it or,
    // when chunked_size_ is non-zero, a streamed list.
    server_.Get("/api/v1/servers/list", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      {
        std::lock_guard lock(mutex_);
        user_agent_ = req.get_header_value("User-Agent");
      }
      res.status = status_;
      if (chunked_size_ > 0) {
        res.set_chunked_content_provider("application/json",
                                         [this](size_t, httplib::DataSink& sink) {
                                           stream_big(sink);
                                           return true;
                                         });
      } else {
        res.set_content(body_, "application/json");
      }
    });
    // bind_to_any_port picks a free loopback port; the constructor then waits until the server
    // reports running, so no request can arrive before it listens.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ListServer() {
    // stop makes listen_after_bind return so join can finish.
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Fields the test sets before issuing a query; the handler reads them when a request arrives.
  std::string body_ = R"({"data":[]})";
  int status_ = 200;
  // When set: a list of about this many bytes of filler entries, streamed in
  // chunks, with `tail_entry` as its last entry.
  std::size_t chunked_size_ = 0;
  std::string tail_entry_;
  // Atomic because the handler increments it on the server thread while tests read it.
  std::atomic<int> requests_{0};
  std::string user_agent() {
    std::lock_guard lock(mutex_);
    return user_agent_;
  }

 private:
  void stream_big(httplib::DataSink& sink) {
    std::string head = R"({"data":[)";
    sink.write(head.data(), head.size());
    std::size_t sent = head.size();
    int n = 0;
    std::string chunk;
    while (sent < chunked_size_) {
      chunk.clear();
      for (int i = 0; i < 200; ++i, ++n)
        chunk += R"({"serverIP":"10.)" + std::to_string(n % 250) + "." + std::to_string(n / 250 % 250) +
                 R"(.1:42420","name":"Filler server with a longish name","players":)" +
                 std::to_string(n % 50) + R"(,"maxPlayers":64,"mods":[]},)";
      sink.write(chunk.data(), chunk.size());
      sent += chunk.size();
    }
    std::string tail = tail_entry_ + "]}";
    sink.write(tail.data(), tail.size());
    sink.done();
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string user_agent_;
};

// Renders the rows and parses them back, so tests compare JSON values rather than text layout.
json rows_json(const std::vector<ServerStatus>& rows) { return json::parse(dump_json(server_status_value(rows))); }

TEST(ServerStatusQuery, MatchesListedServersWithAndWithoutTheDefaultPort) {
  ListServer list;
  list.body_ = R"({"data":[)"
               R"({"serverIP":"127.0.0.5","players":"12","maxPlayers":20},)"
               R"({"serverIP":"127.0.0.6:42420","players":12.0,"maxPlayers":"+30"},)"
               R"({"serverIP":"127.0.0.7:9020","maxPlayers":5},)"
               R"({"serverIP":"127.0.0.7","players":99,"maxPlayers":99},)"
               R"({"serverIP":"127.0.0.5:42420","players":1,"maxPlayers":1},)"
               R"({"serverIP":"LOCALHOST:42420","players":1,"maxPlayers":1}]})";
  TcpPeer peer(TcpPeer::Mode::answer);
  const std::vector<StatusTarget> targets = {
      {"bare-matches-port", "127.0.0.5:42420", true},  // first entry in list order wins
      {"bare", "127.0.0.6", true},
      {"other-port", "127.0.0.7:9020", true},
      {"other-port-missing", "127.0.0.6:9020", true},
      {"case-matters", "localhost", true},
      {"unlisted", peer.address(), false},
      {"unlisted-down", closed_address(), false},
  };
  const auto rows = query_server_statuses(targets, list.origin());
  EXPECT_EQ(dump_json(server_status_value(rows)),
            R"([{"id":"bare-matches-port","online":true,"players":12,"max":20},)"
            R"({"id":"bare","online":true,"players":0,"max":30},)"
            R"({"id":"other-port","online":true,"players":0,"max":5},)"
            R"({"id":"other-port-missing","online":false,"players":null,"max":null},)"
            R"({"id":"case-matters","online":false,"players":null,"max":null},)"
            R"({"id":"unlisted","online":true,"players":null,"max":null},)"
            R"({"id":"unlisted-down","online":false,"players":null,"max":null}])");
  // All listed targets are resolved with a single list request carrying the launcher's versioned
  // User-Agent.
  EXPECT_EQ(list.requests_, 1);
  EXPECT_EQ(list.user_agent(), "CorvaneLauncher/" + std::string(build::kVersion));
}

// Trailing text, a repeated member, a non-string address, no data member, a cut body, non-JSON,
// HTTP 500 or no server all drop the listed row from the result entirely rather than marking it
// offline, while the unlisted target is still probed.
TEST(ServerStatusQuery, UnavailableListDropsOnlyTheListedRows) {
  TcpPeer peer(TcpPeer::Mode::answer);
  const std::vector<StatusTarget> targets = {
      {"listed", "127.0.0.5", true}, {"unlisted", peer.address(), false}};
  const json expected = json::parse(R"([{"id":"unlisted","online":true,"players":null,"max":null}])");

  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"trailing text", R"({"data":[{"serverIP":"127.0.0.5"}]} x)"},
      {"duplicate member", R"({"data":[{"serverIP":"127.0.0.5","serverIP":"127.0.0.5"}]})"},
      {"wrong type", R"({"data":[{"serverIP":127}]})"},
      {"no data", R"({"servers":[]})"},
      {"cut short", R"({"data":[{"serverIP":"127.0.0.5"})"},
      {"not JSON", "<html>busy</html>"},
  };
  for (const auto& [label, body] : bodies) {
    // A fresh server per body, so each case is one request to its own listener.
    ListServer list;
    list.body_ = body;
    EXPECT_EQ(rows_json(query_server_statuses(targets, list.origin())), expected) << label;
  }

  ListServer failing;
  failing.status_ = 500;
  failing.body_ = R"({"data":[{"serverIP":"127.0.0.5"}]})";
  EXPECT_EQ(rows_json(query_server_statuses(targets, failing.origin())), expected) << "HTTP 500";

  // insert(0, ...) turns the bare closed address into an origin with a scheme.
  EXPECT_EQ(rows_json(query_server_statuses(targets, closed_address().insert(0, "http://"))), expected)
      << "nothing listening";
}

// With only unlisted targets, the list server is never asked.
TEST(ServerStatusQuery, NoListedTargetNoRequest) {
  ListServer list;
  TcpPeer peer(TcpPeer::Mode::answer);
  const auto rows = query_server_statuses({{"a", peer.address(), false}}, list.origin());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].online);
  EXPECT_EQ(list.requests_, 0);
}

// The whole 8 MiB stream must be read, since the match for "last" sits only in the final entry,
// after all the filler.
TEST(ServerStatusQuery, ListOfSeveralMegabytesIsStreamed) {
  ListServer list;
  list.chunked_size_ = 8 * 1024 * 1024;
  list.tail_entry_ = R"({"serverIP":"127.0.0.9","players":"7","maxPlayers":70})";
  const auto rows = query_server_statuses(
      {{"last", "127.0.0.9", true}, {"filler", "10.3.0.1", true}, {"absent", "10.0.0.0", true}},
      list.origin());
  EXPECT_EQ(dump_json(server_status_value(rows)),
            R"([{"id":"last","online":true,"players":7,"max":70},)"
            R"({"id":"filler","online":true,"players":3,"max":64},)"
            R"({"id":"absent","online":false,"players":null,"max":null}])");
}

// Rows follow catalog order; b's address is blanked in the settings, so it gets no row even though
// its config names one, and c's closed port shows offline.
TEST(ServerStatusCommand, AnswersRowsInCatalogOrder) {
  TcpPeer up(TcpPeer::Mode::answer);
  const std::string down = closed_address();
  ServerConfig a{"a", "A", up.address()};
  ServerConfig b{"b", "B", "127.0.0.1:1"};
  ServerConfig c{"c", "C", down};
  Settings s = default_settings();
  s.serverAddresses["b"] = "";  // no current address: no row
  test::Harness harness({a, b, c}, s);
  register_server_commands(harness.table());
  auto answer = harness.call("server_status");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value, json::parse(R"([{"id":"a","online":true,"players":null,"max":null},)"
                                      R"({"id":"c","online":false,"players":null,"max":null}])"));
}

}  // namespace
}  // namespace corvane
