// A home folder where the system cannot lock files (NFS without a lock service,
// some FUSE file systems): every flock in this test binary fails with ENOLCK.
// The lock only guards against a second launcher, so saving, preparing profiles
// and launching work as without it.
#include <sys/file.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "game/commands.hpp"
#include "model/settings.hpp"
#include "state/commands.hpp"
#include "support/command_harness.hpp"
#include "support/stand_in_game.hpp"
#include "support/temp_home.hpp"

// Takes the place of the C library's flock for everything linked into this binary.
extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(NoLocks, TheFileSystemReallyCannotLock) {
  test::TempDir dir;
  test::write_text(dir / "a.lock", "");
  const int fd = ::open((dir / "a.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, ENOLCK);
  ::close(fd);
}

TEST(NoLocks, SavesProfilesAndLaunchWork) {
  test::TempHome home;
  test::StandInGame game(home.root() / "game", {});
  Settings settings = default_settings();
  settings.gamePath = game.folder().string();
  settings.minimizeOnLaunch = false;
  test::Harness h(test::sample_catalog(), settings);
  register_state_commands(h.table());
  register_game_commands(h.table());

  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"update_settings", {{"patch", {{"launchArgs", "-x"}}}}},
           {"set_server_password", {{"id", "main"}, {"password", "secret"}}},
           {"select_server", {{"id", "main"}}},
           {"get_client_settings", json::object()},
           {"set_client_setting", {{"key", "bloom"}, {"value", false}, {"both", false}}},
       }) {
    test::Answer answer = h.call(name, args);
    EXPECT_TRUE(answer.ok()) << name << ": " << answer.message();
  }
  const json saved = json::parse(test::read_text(settings_path()));
  EXPECT_EQ(saved["launchArgs"], "-x");
  EXPECT_EQ(saved["serverPasswords"]["main"], "secret");
  const json client = json::parse(test::read_text(profiles_dir() / "main" / "clientsettings.json"));
  EXPECT_EQ(client["boolSettings"]["bloom"], false);

  test::Answer launched = h.call("launch");
  ASSERT_TRUE(launched.ok()) << launched.message();
  EXPECT_TRUE(game.wait_for_run(10s));
  EXPECT_TRUE(h.shell().wait_for_event("game-exited", 60s));
}

}  // namespace
}  // namespace corvane
