/*
 * Tests the ping side: parse_ping_time turns a "time" token into whole milliseconds, and
 * ping_time_from_output finds that token in the tool's output. It also tests ping_targets, which
 * pairs direct and proxy addresses from the catalog and settings, ping_host, which runs the system
 * tool, the ping_servers command and the compact JSON of results. Tests that need the real tool
 * skip when it cannot reach loopback.
 */
#include <gtest/gtest.h>

#include "core/json_text.hpp"

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "servers/commands.hpp"
#include "servers/ping.hpp"
#include "support/command_harness.hpp"
#include "support/stand_in_game.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct TokenCase {
  const char* token;
  std::optional<std::uint32_t> expected;
};

// Values round half away from zero, never go below 1 and are clamped at 4294967295. After the
// first mark there must be one number with at most one point; text after it, such as "ms", is
// allowed.
TEST(ParsePingTime, Tokens) {
  const std::vector<TokenCase> cases = {
      {"time=23.4", 23},
      {"time=0.045", 1},
      {"time=2.5", 3},   // halves away from zero
      {"time=1.5", 2},
      {"time=1.49", 1},  // below 2 reads as 1
      {"time=0", 1},
      {"time<1", 1},
      {"time=12ms", 12},
      {"a<b=7", std::nullopt},  // the first mark decides; nothing numeric after it
      {"x=7<8", 7},
      {"time=.5", 1},
      {"time=5.", 5},
      {"time=.", std::nullopt},
      {"time=", std::nullopt},
      {"time=1.2.3", std::nullopt},
      {"time=-3", std::nullopt},
      {"time", std::nullopt},
      {"23.4", std::nullopt},
      {"time=4294967295", 4294967295u},
      {"time=4294967296", 4294967295u},  // clamped
      {"time=4294967294.5", 4294967295u},
      {"time=99999999999999999999999999999999999999", 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ping_time(c.token), c.expected) << c.token;

  // A 400-digit value clamps rather than failing.
  std::string huge = "time=" + std::string(400, '9');
  EXPECT_EQ(parse_ping_time(huge), 4294967295u);
  // A tiny positive value still reads as 1.
  std::string tiny = "time=0." + std::string(400, '0') + "1";
  EXPECT_EQ(parse_ping_time(tiny), 1u);
}

struct OutputCase {
  const char* label;
  std::string output;
  std::optional<std::uint32_t> expected;
};

// Within a line, the first token beginning with ttl= (in any case) is the anchor. The time token
// must sit right before or right after it; otherwise that line gives nothing and later lines are
// tried.
TEST(PingOutput, TtlTokenAndItsNeighbours) {
  const std::string reply = "64 bytes from 10.0.0.1: icmp_seq=1 ttl=57 time=23.4 ms\n";
  const std::vector<OutputCase> cases = {
      {"usual reply line", "PING 10.0.0.1 (10.0.0.1) 56(84) bytes of data.\n" + reply +
                               "\n--- 10.0.0.1 ping statistics ---\n"
                               "rtt min/avg/max/mdev = 1.0/1.0/1.0/0.0 ms\n",
       23},
      {"fast reply", "64 bytes from h: icmp_seq=1 ttl=64 time=0.045 ms\n", 1},
      {"capital TTL", "64 bytes from h: icmp_seq=1 TTL=57 time=2.5 ms\n", 3},
      {"time before ttl", "reply time=7 ttl=57 something\n", 7},
      {"time before ttl at line end", "reply time=7 ttl=57\n", 7},
      {"time<1 after ttl", "reply from h ttl=128 time<1ms\n", 1},
      {"CR LF and tabs", "64 bytes\tfrom h:\tttl=64\ttime=9.9 ms\r\n", 10},
      {"Unicode spaces split tokens", "x\xC2\xA0ttl=1\xE2\x80\x83time=4\n", 4},
      {"only summary lines", "1 packets transmitted, 0 received, 100% packet loss\n", std::nullopt},
      {"error text", "ping: unknown host\n", std::nullopt},
      {"ttl alone", "ttl=64\n", std::nullopt},
      {"ttl= must begin the token", "xttl=64 time=3\n", std::nullopt},
      {"first ttl= token of a line only", "ttl=1 nothing ttl=2 time=5\n", std::nullopt},
      {"next line is tried", "ttl=1 nothing\n64 bytes ttl=2 time=6\n", 6},
      {"empty", "", std::nullopt},
      {"replacement character after the number", "\xFF ttl=3 time=8\xFE\n", 8},
      {"replacement character before the number", "ttl=3 time=\xFE" "8\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ping_time_from_output(c.output), c.expected) << c.label;
}

// main has both a direct and a proxy address, while test has only a direct one with a port.
TEST(PingTargets, DirectAndProxyAddresses) {
  auto catalog = test::sample_catalog();
  Settings s = default_settings();
  s.useProxy = true;  // ignored: both addresses are always measured
  auto targets = ping_targets(catalog, s);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].id, "main");
  EXPECT_EQ(targets[0].direct, "127.0.0.1");
  EXPECT_EQ(targets[0].proxy, "127.0.0.2");
  EXPECT_EQ(targets[1].direct, "127.0.0.1:9020");
  EXPECT_EQ(targets[1].proxy, std::nullopt);

  // An override replaces both; an empty one leaves the server out.
  s.serverAddresses["main"] = "127.0.0.9";
  // An empty override drops test, leaving one target.
  s.serverAddresses["test"] = "";
  targets = ping_targets(catalog, s);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].direct, "127.0.0.9");
  EXPECT_EQ(targets[0].proxy, "127.0.0.9");
}

// Can the system tool reach loopback here? Decided by the tool's own exit status.
bool system_ping_works() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // Using <= lets a trailing empty PATH entry be tried as well.
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path tool = fs::path(dirs.substr(start, end - start)) / "ping";
    if (fs::exists(tool)) {
      auto child = test::ChildProcess::start(tool, {"-c", "1", "-W", "2", "-n", "127.0.0.1"}, "/");
      if (!child) return false;
      auto status = child->wait(std::chrono::seconds(10));
      return status && *status == 0;
    }
    start = end + 1;
  }
  return false;
}

TEST(PingHost, RealToolAgainstLoopback) {
  if (!system_ping_works()) GTEST_SKIP() << "no echo request can be sent here";
  auto t = ping_host("127.0.0.1");
  ASSERT_TRUE(t.has_value());
  // A loopback reply should land between 1 and 999 ms.
  EXPECT_GE(*t, 1u);
  EXPECT_LT(*t, 1000u);
  EXPECT_TRUE(ping_host("127.0.0.1:42420").has_value());  // the port is dropped
}

// An empty host, or one that could be taken as a tool option, gives nullopt.
TEST(PingHost, HostThatReadsAsAnOptionIsNotPinged) {
  EXPECT_EQ(ping_host("-c"), std::nullopt);
  EXPECT_EQ(ping_host(""), std::nullopt);
}

// Two calls from separate threads must each get full results in catalog order. Unsigned numbers
// show measured times, and null shows a missing proxy.
TEST(PingServersCommand, AnswersEveryTargetInOrderAndRunsConcurrently) {
  if (!system_ping_works()) GTEST_SKIP() << "no echo request can be sent here";
  Settings s = default_settings();
  test::Harness harness(test::sample_catalog(), s);
  register_server_commands(harness.table());

  test::Answer first, second;
  std::thread other([&] { second = harness.call("ping_servers"); });
  first = harness.call("ping_servers");
  other.join();
  for (const auto* a : {&first, &second}) {
    ASSERT_TRUE(a->ok());
    const json& v = a->value;
    ASSERT_EQ(v.size(), 2u) << v.dump();
    EXPECT_EQ(v[0]["id"], "main");
    EXPECT_TRUE(v[0]["direct"].is_number_unsigned()) << v.dump();
    EXPECT_TRUE(v[0]["proxy"].is_number_unsigned()) << v.dump();
    EXPECT_EQ(v[1]["id"], "test");
    EXPECT_TRUE(v[1]["direct"].is_number_unsigned()) << v.dump();
    EXPECT_TRUE(v[1]["proxy"].is_null());
  }
}

// Keys come in the order id, direct, proxy, with quotes escaped and no spaces; an empty result
// list is "[]".
TEST(PingResultsJson, CompactWithKeyOrder) {
  EXPECT_EQ(dump_json(ping_results_value({{"main", 12, std::nullopt}, {"t\"x", std::nullopt, 1}})),
            R"([{"id":"main","direct":12,"proxy":null},{"id":"t\"x","direct":null,"proxy":1}])");
  EXPECT_EQ(dump_json(ping_results_value({})), "[]");
}

}  // namespace
}  // namespace corvane
