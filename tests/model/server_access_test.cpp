/*
 * Checks two rules against the harness catalog. connect_address chooses the address a server is
 * joined at, and normalise_selected_server repairs the selected server id at start-up. The
 * expectations imply that entry 0 of sample_catalog is main with a proxy address, and that entry 1
 * is a restricted test server without one.
 */
#include <gtest/gtest.h>

#include "model/server_access.hpp"
#include "support/command_harness.hpp"

namespace corvane {
namespace {

using test::sample_catalog;

TEST(ConnectAddress, OverrideThenProxyThenCatalog) {
  const auto catalog = sample_catalog();
  const ServerConfig& main = catalog[0];
  const ServerConfig& test = catalog[1];
  Settings s = default_settings();
  EXPECT_EQ(connect_address(main, s), "127.0.0.1");
  s.useProxy = true;
  // With useProxy on, the proxy address of main replaces its catalog address.
  EXPECT_EQ(connect_address(main, s), "127.0.0.2");
  EXPECT_EQ(connect_address(test, s), "127.0.0.1:9020");  // no proxy address
  // An entry in serverAddresses for the id takes precedence over both the proxy and the catalog
  // address.
  s.serverAddresses["main"] = "";
  EXPECT_EQ(connect_address(main, s), "");  // an empty override still wins
}

struct NormaliseCase {
  const char* label;
  std::string selected;
  std::unordered_map<std::string, bool> access;
  std::string expected;
};

TEST(NormaliseSelectedServer, StartUpRule) {
  // A selected id is kept when it is in the catalog and is either not restricted or not refused in
  // serverAccess. Otherwise the first accessible entry is chosen. Ids compare exactly, so Main
  // counts as unknown.
  const std::vector<NormaliseCase> cases = {
      {"accessible main stays", "main", {}, "main"},
      {"restricted without an entry stays", "test", {}, "test"},
      {"restricted with entry true stays", "test", {{"test", true}}, "test"},
      {"restricted and refused falls back to the first accessible", "test", {{"test", false}}, "main"},
      {"unknown id falls back", "nowhere", {}, "main"},
      {"empty id falls back", "", {}, "main"},
      {"case matters", "Main", {}, "main"},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.selectedServer = c.selected;
    s.serverAccess = c.access;
    normalise_selected_server(s, sample_catalog());
    EXPECT_EQ(s.selectedServer, c.expected) << c.label;
  }
}

TEST(NormaliseSelectedServer, FirstAccessibleInCatalogOrderOrUnchangedWhenNone) {
  ServerConfig closed{"closed", "A", "127.0.0.1"};
  closed.restricted = true;
  ServerConfig also_closed{"also", "B", "127.0.0.1"};
  also_closed.restricted = true;
  ServerConfig open{"open", "C", "127.0.0.1"};

  Settings s = default_settings();
  s.selectedServer = "closed";
  s.serverAccess = {{"closed", false}, {"also", false}};
  normalise_selected_server(s, {closed, also_closed, open});
  EXPECT_EQ(s.selectedServer, "open");

  // When every server is restricted and refused, nothing is accessible and the selection is left
  // as it was.
  s.selectedServer = "closed";
  normalise_selected_server(s, {closed, also_closed});
  EXPECT_EQ(s.selectedServer, "closed");
}

}  // namespace
}  // namespace corvane
