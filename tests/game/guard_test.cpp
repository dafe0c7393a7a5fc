/*
 * Tests that the game guard counts only live processes whose name is exactly Vintagestory, and
 * that ensure_game_not_running refuses while a game is recorded or running. The helpers fork
 * children that rename themselves with prctl(PR_SET_NAME), then look them up through
 * read_process_table and game_process_ids. Every test name fits in the 15 bytes a process name
 * keeps. Forked children are killed and reaped with waitpid, so none of them outlives its test.
 */
#include "game/guard.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/command_harness.hpp"
#include "support/stand_in_game.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::StandInGame;
using test::StandInGameOptions;
using test::TempDir;

// A child that renames itself and then either waits or ends at once (to become a
// zombie until reaped).
pid_t fork_named(const char* name, bool end_at_once) {
  pid_t pid = ::fork();
  // Only the child renames itself. The parent gets the pid and must reap the child later.
  if (pid == 0) {
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
    if (end_at_once) ::_exit(0);
    // The child sleeps until a signal ends it, so each caller has to kill it.
    for (;;) ::pause();
  }
  return pid;
}

char state_of(pid_t pid) {
  for (const auto& entry : read_process_table())
    if (entry.pid == pid) return entry.state;
  // '\0' means the pid is not in the table at all.
  return '\0';
}

bool listed(pid_t pid) {
  auto ids = game_process_ids();
  return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

TEST(GameGuard, StandInGameStartedOutsideIsFoundAndGoneAfterItEnds) {
  TempDir dir;
  StandInGameOptions options;
  options.run_seconds = 30;
  StandInGame game(dir / "game", options);
  // Expects that no other Vintagestory process is running on the machine.
  EXPECT_FALSE(any_game_process());

  auto child = ChildProcess::start(game.executable(), {}, game.folder());
  ASSERT_TRUE(child);
  ASSERT_TRUE(test::wait_for_process_name(child->pid(), "Vintagestory", 5s));
  EXPECT_TRUE(any_game_process());
  EXPECT_TRUE(listed(child->pid()));

  ::kill(child->pid(), SIGKILL);
  // Once the child is reaped it must no longer be found.
  ASSERT_TRUE(child->wait(5s));
  EXPECT_FALSE(any_game_process());
}

TEST(GameGuard, ZombieNamedVintagestoryDoesNotCount) {
  pid_t pid = fork_named("Vintagestory", true);
  ASSERT_GT(pid, 0);
  // Polls up to 500 × 2 ms, about one second, for state Z. The child stays a zombie because
  // nothing reaps it before the waitpid below.
  for (int i = 0; i < 500 && state_of(pid) != 'Z'; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(state_of(pid), 'Z');
  EXPECT_FALSE(listed(pid));
  EXPECT_FALSE(any_game_process());
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(GameGuard, OnlyTheExactNameCounts) {
  struct Case {
    const char* name;
    bool counts;
  };
  const Case cases[] = {
      {"Vintagestory", true},
      {"Vintagestory2", false},
      {"vintagestory", false},
      {"VINTAGESTORY", false},
      {"Vintagestor", false},
      {"Vintagestory ", false},
      // A name holding ") R" must not be cut at its first ')'.
      {"Vintagestory) R", false},
  };
  for (const auto& c : cases) {
    pid_t pid = fork_named(c.name, false);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::wait_for_process_name(pid, c.name, 5s)) << c.name;
    EXPECT_EQ(listed(pid), c.counts) << c.name;
    // Only one renamed child exists at a time, so any_game_process must agree with listed.
    EXPECT_EQ(any_game_process(), c.counts) << c.name;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

TEST(GameGuard, EnsureRefusesForTheRecordedServerEvenWithoutAProcess) {
  test::Harness h(test::sample_catalog());
  EXPECT_FALSE(is_game_running(h.state()));
  // With nothing recorded and no process running, the check passes.
  EXPECT_TRUE(ensure_game_not_running(h.state()));

  // A recorded running server is enough on its own to refuse; no process is needed.
  h.state().runningServer.set("main");
  EXPECT_TRUE(is_game_running(h.state()));
  auto refused = ensure_game_not_running(h.state());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::game_running);
  EXPECT_EQ(refused.error().message, "Закройте Vintage Story и попробуйте снова");
}

TEST(GameGuard, EnsureRefusesForAGameStartedOutside) {
  test::Harness h(test::sample_catalog());
  TempDir dir;
  StandInGameOptions options;
  options.run_seconds = 30;
  StandInGame game(dir / "game", options);
  auto child = ChildProcess::start(game.executable(), {}, game.folder());
  ASSERT_TRUE(child);
  ASSERT_TRUE(test::wait_for_process_name(child->pid(), "Vintagestory", 5s));

  // Nothing is recorded here, so the outside process alone makes the game count as running.
  EXPECT_TRUE(is_game_running(h.state()));
  auto refused = ensure_game_not_running(h.state());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::game_running);
}

}  // namespace
}  // namespace corvane
