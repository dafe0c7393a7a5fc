/*
 * Checks that state_snapshot, written out by dump_json, gives exact bytes. It covers key order,
 * the settings fields, the server rows built from the catalog plus the stored overrides, the game
 * path and version, and the running server. It also checks that the game-version cache is touched
 * only when a game folder is set. With a folder that holds no game, the snapshot shows the path
 * with a null version and keeps that empty answer in the cache.
 */
#include <gtest/gtest.h>

#include "core/json_text.hpp"

#include "game/snapshot.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

using test::sample_catalog;

// The sample catalog's two rows with nothing overridden.
const std::string kMainRow =
    R"({"id":"main","name":"Игровой сервер","address":"127.0.0.1","directAddress":"127.0.0.1",)"
    R"("proxyAddress":"127.0.0.2","restricted":false,"access":true,"hasPassword":false})";
// With no proxy address, this row keeps its direct address even when the proxy is on.
const std::string kTestRow =
    R"({"id":"test","name":"Тестовый сервер","address":"127.0.0.1:9020",)"
    R"("directAddress":"127.0.0.1:9020","proxyAddress":null,"restricted":true,"access":true,)"
    R"("hasPassword":false})";

// running is stored into runningServer before the snapshot is taken.
struct SnapshotCase {
  const char* label;
  Settings settings;
  std::optional<std::string> running;
  std::string expected;
};

Settings with(std::function<void(Settings&)> change) {
  Settings s = default_settings();
  change(s);
  return s;
}

TEST(StateSnapshot, JsonIsByteExact) {
  const std::vector<SnapshotCase> cases = {
      {"defaults", default_settings(), std::nullopt,
       R"({"settings":{"selectedServer":"main","minimizeOnLaunch":true,"useProxy":false,)"
       R"("launchArgs":"","embers":true},"servers":[)" +
           kMainRow + "," + kTestRow +
           R"(],"game":{"path":null,"version":null},"runningServer":null})"},
      {"proxy on, a password, texts needing escapes",
       with([](Settings& s) {
         s.useProxy = true;
         s.minimizeOnLaunch = false;
         s.embers = false;
         s.launchArgs = "-a \"b c\"\\d\n\x01";
         // hasPassword depends only on an entry existing, so even an empty password turns it on.
         // The entry for an id outside the catalog does not show up anywhere.
         s.serverPasswords["main"] = "";  // an entry, whatever its text
         s.serverPasswords["elsewhere"] = "x";
       }),
       std::string("test"),
       R"({"settings":{"selectedServer":"main","minimizeOnLaunch":false,"useProxy":true,)"
       R"("launchArgs":"-a \"b c\"\\d\n\u0001","embers":false},"servers":[)"
       R"({"id":"main","name":"Игровой сервер","address":"127.0.0.2","directAddress":"127.0.0.1",)"
       R"("proxyAddress":"127.0.0.2","restricted":false,"access":true,"hasPassword":true},)" +
           kTestRow + R"(],"game":{"path":null,"version":null},"runningServer":"test"})"},
      {"overrides replace both addresses, proxy address stays the catalog's",
       with([](Settings& s) {
         s.useProxy = true;
         // With the proxy on, "main" would show 127.0.0.2. The override wins over the proxy and
         // replaces directAddress as well, while proxyAddress stays the catalog's.
         s.serverAddresses["main"] = "10.1.1.1:5";
         // An empty override still replaces both addresses.
         s.serverAddresses["test"] = "";
       }),
       std::nullopt,
       R"({"settings":{"selectedServer":"main","minimizeOnLaunch":true,"useProxy":true,)"
       R"("launchArgs":"","embers":true},"servers":[)"
       R"({"id":"main","name":"Игровой сервер","address":"10.1.1.1:5","directAddress":"10.1.1.1:5",)"
       R"("proxyAddress":"127.0.0.2","restricted":false,"access":true,"hasPassword":false},)"
       R"({"id":"test","name":"Тестовый сервер","address":"","directAddress":"",)"
       R"("proxyAddress":null,"restricted":true,"access":true,"hasPassword":false}],)"
       R"("game":{"path":null,"version":null},"runningServer":null})"},
      {"access rules; a selected server outside the catalog is shown as stored",
       with([](Settings& s) {
         s.selectedServer = "nowhere";
         s.serverAccess["test"] = false;
         // Access false takes effect only on restricted servers, so "main" still shows access
         // true.
         s.serverAccess["main"] = false;  // unrestricted: still accessible
       }),
       std::nullopt,
       R"({"settings":{"selectedServer":"nowhere","minimizeOnLaunch":true,"useProxy":false,)"
       R"("launchArgs":"","embers":true},"servers":[)" +
           kMainRow +
           R"(,{"id":"test","name":"Тестовый сервер","address":"127.0.0.1:9020",)"
           R"("directAddress":"127.0.0.1:9020","proxyAddress":null,"restricted":true,)"
           R"("access":false,"hasPassword":false}],"game":{"path":null,"version":null},)"
           R"("runningServer":null})"},
      {"explicit access true",
       with([](Settings& s) { s.serverAccess["test"] = true; }), std::nullopt,
       R"({"settings":{"selectedServer":"main","minimizeOnLaunch":true,"useProxy":false,)"
       R"("launchArgs":"","embers":true},"servers":[)" +
           kMainRow + "," + kTestRow +
           R"(],"game":{"path":null,"version":null},"runningServer":null})"},
  };
  // Each case builds its own AppState, so neither runningServer nor the cache carries over between
  // cases.
  for (const auto& c : cases) {
    AppState state(sample_catalog(), c.settings);
    state.runningServer.set(c.running);
    EXPECT_EQ(dump_json(state_snapshot(state)), c.expected) << c.label;
    // No folder set: the cache is neither read nor filled.
    EXPECT_FALSE(state.gameVersionCache.copy().has_value()) << c.label;
  }
}

// The appended "é" checks that non-ASCII path text is shown unchanged.
TEST(StateSnapshot, FolderWithoutGameShowsPathAndNullVersionAndIsNotAskedAgain) {
  test::TempDir dir;
  AppState state(sample_catalog(), with([&](Settings& s) { s.gamePath = dir.path().string() + "/é"; }));
  const std::string json = dump_json(state_snapshot(state));
  EXPECT_NE(json.find(R"("game":{"path":")" + dir.path().string() + R"(/é","version":null})"),
            std::string::npos)
      << json;
  // The cache holds the folder text together with the empty answer, so a second snapshot has no
  // need to run the folder again.
  auto slot = state.gameVersionCache.copy();
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->first, dir.path().string() + "/é");
  EXPECT_FALSE(slot->second.has_value());
}

}  // namespace
}  // namespace corvane
