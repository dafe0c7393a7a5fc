// launch, its watcher and force_close_game against the stand-in game.
#include "game/launch.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "game/commands.hpp"
#include "game/guard.hpp"
#include "support/command_harness.hpp"
#include "support/stand_in_game.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::ChildProcess;
using test::StandInGame;
using test::StandInGameOptions;
using test::TempHome;

// A flag that threads can wait on.
class Flag {
 public:
  // The flag is written under the lock. Waiters are woken only after the lock is released, so they
  // do not block on it at once.
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  // There is no notify, because waiters only wake for a true flag.
  void reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  // Returns true as soon as the flag is set, including a set that came before the wait. Returns
  // false on timeout. The predicate also absorbs spurious wakeups.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// A watcher thread that starts its work only once g_watcher_may_start is set, and
// sets g_watcher_done when that work is over.
Flag g_watcher_may_start;
Flag g_watcher_done;
// Has the same shape as launch_game's start_thread option. It is passed by address, so its flags
// have to be globals. The thread is detached, so the fixture's TearDown releases it.
void held_back_thread(std::move_only_function<void()> body) {
  std::thread([body = std::move(body)]() mutable {
    // The result is ignored. After 120 s the body runs even if the flag was never set.
    g_watcher_may_start.wait(120s);
    body();
    g_watcher_done.set();
  }).detach();
}

// Waits until a game process has ended and nobody has reaped it yet.
bool wait_for_unreaped_game(std::chrono::milliseconds timeout) {
  // With a zero timeout the table is scanned exactly once, because the deadline has already passed
  // after the first scan.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const ProcessEntry& p : read_process_table())
      if (p.name == "Vintagestory" && p.state == 'Z') return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

class Launch : public ::testing::Test {
 protected:
  TempHome home;
  std::optional<StandInGame> game;
  std::unique_ptr<test::Harness> h;

  void start(StandInGameOptions options, Settings settings = default_settings()) {
    game.emplace(home.root() / "game", options);
    if (!settings.gamePath) settings.gamePath = game->folder().string();
    h = std::make_unique<test::Harness>(test::sample_catalog(), std::move(settings));
    register_game_commands(h->table());
  }

  fs::path logs() { return profiles_dir() / "main" / "Logs"; }

  // Returns the first game-exited payload. If no event arrives it returns empty JSON after the
  // failed expectation.
  json exited(std::chrono::milliseconds timeout = 20s) {
    EXPECT_TRUE(h->shell().wait_for_event("game-exited", timeout));
    for (const auto& e : h->shell().events())
      if (e.name == "game-exited") return e.payload;
    return {};
  }

  void TearDown() override {
    // The watcher must not outlive the harness it reports to.
    g_watcher_may_start.set();
    // Releasing the flag lets any held-back watcher run. Waiting up to 60 s for its event while a
    // server is still recorded keeps the watcher from reporting to a destroyed harness.
    if (h && h->state().runningServer.copy()) h->shell().wait_for_event("game-exited", 60s);
  }
};

TEST_F(Launch, ArgumentsWorkingFolderEnvironmentAndLog) {
  test::EnvGuard env;
  // This inherited value must give way to the game folder's fonts.conf.
  env.set("FONTCONFIG_FILE", "/inherited/fonts.conf");
  StandInGameOptions options;
  options.fonts_conf = true;
  options.run_seconds = 1;  // still running when the answer is built
  Settings settings = default_settings();
  settings.serverPasswords["main"] = "secret word";
  settings.launchArgs = "  -one \t\t two\xE2\x80\x83three  ";  // U+2003 EM SPACE separates too
  start(options, settings);
  // The old log content must be replaced by this run's output; see the check on the log text
  // below.
  test::write_text(logs() / "launcher-game-output.log", "old content that must go\n");

  auto answer = h->call("launch");
  ASSERT_TRUE(answer.ok()) << answer.value.dump() << answer.text;
  EXPECT_EQ(answer.value["runningServer"], "main");
  EXPECT_EQ(answer.value["game"]["version"], "1.21.6");

  auto run = game->wait_for_run(10s);
  ASSERT_TRUE(run);
  // The expected order is the profile folder after --dataPath, the address after --connect, the
  // password after --pw, and then launchArgs split on any whitespace.
  const std::vector<std::string> expected = {
      "--dataPath", (profiles_dir() / "main").string(), "--connect", "127.0.0.1",
      "--pw",       "secret word",                      "-one",      "two",
      "three"};
  EXPECT_EQ(run->args, expected);
  // The working folder is compared in canonical form.
  EXPECT_EQ(run->cwd, fs::canonical(game->folder()).string());
  EXPECT_EQ(run->env["FONTCONFIG_FILE"], (game->folder() / "fonts.conf").string());
  EXPECT_EQ(run->env["HOME"], home.home().string());

  json payload = exited();
  EXPECT_EQ(payload, json({{"server", "main"},
                           {"success", true},
                           {"logPath", path_text(logs() / "launcher-game-output.log")}}));
  EXPECT_EQ(test::read_text(logs() / "launcher-game-output.log"),
            std::string(StandInGame::kStdoutLine) + "\n" + StandInGame::kStderrLine + "\n");
  // With the default settings the window is minimised at launch. unminimize_main follows the
  // game's end in both this test and the next one.
  EXPECT_EQ(h->shell().calls(), (std::vector<std::string>{"minimize_main", "unminimize_main"}));
  EXPECT_FALSE(h->state().runningServer.copy().has_value());
  // Launch also creates the profile's clientsettings.json.
  EXPECT_TRUE(fs::is_regular_file(profiles_dir() / "main" / "clientsettings.json"));
}

TEST_F(Launch, NoPasswordNoFontsConfAndWindowLeftAlone) {
  test::EnvGuard env;
  env.set("FONTCONFIG_FILE", "/inherited/fonts.conf");
  Settings settings = default_settings();
  settings.minimizeOnLaunch = false;
  // A password stored for another server must not reach this launch.
  settings.serverPasswords["test"] = "for another server";
  // launchArgs made only of whitespace add no arguments.
  settings.launchArgs = " \t ";
  start({}, settings);

  ASSERT_TRUE(h->call("launch").ok());
  auto run = game->wait_for_run(10s);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->args, (std::vector<std::string>{"--dataPath", (profiles_dir() / "main").string(),
                                                 "--connect", "127.0.0.1"}));
  // Without fonts.conf in the game folder, the inherited value passes through unchanged.
  EXPECT_EQ(run->env["FONTCONFIG_FILE"], "/inherited/fonts.conf");
  exited();
  // The window is still restored at the end even though it was never minimised.
  EXPECT_EQ(h->shell().calls(), (std::vector<std::string>{"unminimize_main"}));
}

TEST_F(Launch, ProxyAndOverrideAddresses) {
  Settings settings = default_settings();
  settings.useProxy = true;
  start({}, settings);
  ASSERT_TRUE(h->call("launch").ok());
  auto run = game->wait_for_run(10s);
  ASSERT_TRUE(run);
  ASSERT_GE(run->args.size(), 4u);
  EXPECT_EQ(run->args[3], "127.0.0.2");
  exited();
}

TEST_F(Launch, QuickFailureNamesTheLaunchersLog) {
  StandInGameOptions options;
  options.exit_code = 3;
  start(options);
  ASSERT_TRUE(h->call("launch").ok());
  json payload = exited();
  EXPECT_EQ(payload["success"], false);
  EXPECT_EQ(payload["logPath"], path_text(logs() / "launcher-game-output.log"));
  for (const auto& e : h->shell().events()) {
    if (e.name == "game-exited") {
      // The event text is checked byte for byte. It is compact JSON with its keys in the order
      // server, success, logPath.
      EXPECT_EQ(e.payload_text, R"({"server":"main","success":false,"logPath":)" +
                                    json(path_text(logs() / "launcher-game-output.log")).dump() + "}");
    }
  }
}

// A clock that stands still but for its steps: each call moves it g_clock_step on.
// Launch reads it once at the start, the watcher once when the game has ended, so
// the game seems to have run exactly one step, however long it really took.
std::atomic<int> g_clock_calls{0};
std::atomic<long long> g_clock_step_ms{0};
std::chrono::steady_clock::time_point stepping_clock() {
  return std::chrono::steady_clock::time_point{} +
         std::chrono::milliseconds(g_clock_step_ms.load()) * g_clock_calls++;
}

TEST_F(Launch, FifteenSecondRuleForTheLogPath) {
  struct Case {
    long long elapsed_ms;
    int exit_code;
    const char* log;
  };
  // Runs shorter than 15 whole seconds name the launcher's log, whatever the exit code. Longer
  // runs name client-main.log, even after a failed exit.
  const Case cases[] = {
      {10'000, 0, "launcher-game-output.log"},  // a clean exit after 10 s still counts as quick
      {14'999, 1, "launcher-game-output.log"},  // whole seconds: 14
      {15'000, 0, "client-main.log"},
      {3'600'000, 0, "client-main.log"},
      {3'600'000, 1, "client-main.log"},
  };
  game.emplace(home.root() / "game");
  for (const auto& c : cases) {
    StandInGameOptions options;
    options.exit_code = c.exit_code;
    game->rewrite(options);
    Settings settings = default_settings();
    settings.gamePath = game->folder().string();
    test::Harness harness(test::sample_catalog(), settings);
    register_game_commands(harness.table());

    // The count restarts before each launch, so launch reads 0 and the watcher reads exactly one
    // step.
    g_clock_calls = 0;
    g_clock_step_ms = c.elapsed_ms;
    auto answer = test::answer_of(launch_game(harness.services(), {.now = &stepping_clock}));
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    ASSERT_TRUE(harness.shell().wait_for_event("game-exited", 20s));
    // Each case has its own harness, so its last event belongs to this launch.
    json payload = harness.shell().events().back().payload;
    EXPECT_EQ(payload, json({{"server", "main"},
                             {"success", c.exit_code == 0},
                             {"logPath", path_text(logs() / c.log)}}))
        << c.elapsed_ms;
  }
}

TEST_F(Launch, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    const char* code;
    const char* message;
  };
  // Each change breaks one check while the earlier ones still pass. "no access" also empties the
  // address, which shows that access is checked before the address.
  const Case cases[] = {
      {"unknown server", [](Settings& s) { s.selectedServer = "nope"; }, "unknown_server",
       "Сервер не выбран"},
      {"no access",
       [](Settings& s) {
         s.selectedServer = "test";
         s.serverAccess["test"] = false;
         s.serverAddresses["test"] = "";
       },
       "no_access", "Нет доступа к этому серверу"},
      {"empty address", [](Settings& s) { s.serverAddresses["main"] = ""; }, "no_address",
       "Адрес сервера пока не задан"},
      {"no game folder", [](Settings& s) { s.gamePath.reset(); }, "no_game",
       "Укажите папку с игрой"},
      {"not a game folder", [&](Settings& s) { s.gamePath = home.home().string(); }, "no_game",
       "Укажите папку с игрой"},
  };
  game.emplace(home.root() / "game");
  for (const auto& c : cases) {
    Settings settings = default_settings();
    settings.gamePath = game->folder().string();
    c.change(settings);
    test::Harness harness(test::sample_catalog(), settings);
    register_game_commands(harness.table());
    auto answer = harness.call("launch");
    EXPECT_EQ(answer.code(), c.code) << c.name;
    EXPECT_EQ(answer.message(), c.message) << c.name;
    // Every refusal comes before the profile folder is created.
    EXPECT_FALSE(fs::exists(profiles_dir())) << c.name;
  }
  EXPECT_FALSE(game->last_run());
}

TEST_F(Launch, RefusedWhileAGameRuns) {
  StandInGameOptions options;
  options.run_seconds = 30;
  start(options);
  // A recorded server and an outside process give the same code and message.
  h->state().runningServer.set("test");
  auto answer = h->call("launch");
  EXPECT_EQ(answer.code(), "game_running");
  EXPECT_EQ(answer.message(), "Игра уже открыта");
  // Cleared so that only the outside process causes the second refusal.
  h->state().runningServer.set(std::nullopt);

  auto outside = ChildProcess::start(game->executable(), {}, game->folder());
  ASSERT_TRUE(outside);
  ASSERT_TRUE(test::wait_for_process_name(outside->pid(), "Vintagestory", 5s));
  answer = h->call("launch");
  EXPECT_EQ(answer.code(), "game_running");
  EXPECT_EQ(answer.message(), "Игра уже открыта");
}

TEST_F(Launch, SpawnFailureAfterTheLogWasEmptied) {
  start({});
  ::chmod(game->executable().c_str(), 0644);
  test::write_text(logs() / "launcher-game-output.log", "old");
  auto answer = h->call("launch");
  EXPECT_EQ(answer.code(), "spawn_failed");
  EXPECT_EQ(answer.message(), "Не удалось запустить игру: Permission denied");
  EXPECT_EQ(test::read_text(logs() / "launcher-game-output.log"), "");
  EXPECT_FALSE(h->state().runningServer.copy().has_value());
  // A failed spawn neither minimises nor restores the window.
  EXPECT_TRUE(h->shell().calls().empty());
}

void no_thread(std::move_only_function<void()>) {
  // Throws the same way std::thread does when it cannot create a thread. EAGAIN gives the message
  // text checked below.
  throw std::system_error(EAGAIN, std::generic_category(), "thread");
}

// Without a thread to watch it the game is not started: no game runs unwatched,
// runningServer stays empty and the next launch works.
TEST_F(Launch, NoWatcherThreadStartsNoGame) {
  start({});
  auto answer = test::answer_of(launch_game(h->services(), {.start_thread = &no_thread}));
  EXPECT_EQ(answer.code(), "spawn_failed");
  EXPECT_EQ(answer.message(), "Не удалось запустить игру: Resource temporarily unavailable");
  EXPECT_FALSE(h->state().runningServer.copy().has_value());
  EXPECT_FALSE(any_game_process());
  EXPECT_FALSE(game->wait_for_run(1s));
  EXPECT_TRUE(h->shell().calls().empty());

  // The default thread starter is back for this launch.
  auto again = h->call("launch");
  ASSERT_TRUE(again.ok()) << again.value.dump() << again.text;
  EXPECT_TRUE(game->wait_for_run(10s));
  EXPECT_EQ(exited()["success"], true);
}

// A watcher thread that gets going only after the game has ended still reaps
// it and reports its end: the game's exit status waits for it.
TEST_F(Launch, LateWatcherStillReportsTheEnd) {
  struct Case {
    int exit_code;
    bool success;
  };
  for (const Case c : {Case{0, true}, Case{4, false}}) {
    StandInGameOptions options;
    options.exit_code = c.exit_code;
    // The record folder from the previous case is removed, so wait_for_run sees only this run.
    if (game) fs::remove_all(game->record_dir());
    start(options);
    // Both flags are reset, so the watcher stays held until the game has become a zombie.
    g_watcher_may_start.reset();
    g_watcher_done.reset();
    auto answer = test::answer_of(launch_game(h->services(), {.start_thread = &held_back_thread}));
    ASSERT_TRUE(answer.ok()) << answer.value.dump() << answer.text;
    ASSERT_TRUE(game->wait_for_run(10s));
    // The answer came after the version query was reaped: the one zombie left is the game.
    ASSERT_TRUE(wait_for_unreaped_game(20s));
    // While the watcher is held back, the server stays recorded as running.
    EXPECT_TRUE(h->state().runningServer.copy().has_value());
    g_watcher_may_start.set();
    EXPECT_EQ(exited()["success"], c.success) << c.exit_code;
    ASSERT_TRUE(g_watcher_done.wait(20s));
    EXPECT_FALSE(h->state().runningServer.copy().has_value());
    // A zero timeout scans once: the watcher must have reaped the game.
    EXPECT_FALSE(wait_for_unreaped_game(0ms)) << "the watcher left the game unreaped";
  }
}

// An event that cannot be sent is ignored: the watcher still clears the running
// server and brings the window back, and the launcher lives on.
TEST_F(Launch, FailedEventIsIgnored) {
  start({});
  // Makes the shell throw when an event is emitted.
  h->shell().throw_on_emit = true;
  // The watcher may run at once; only its end is waited for.
  g_watcher_may_start.set();
  g_watcher_done.reset();
  auto answer = test::answer_of(launch_game(h->services(), {.start_thread = &held_back_thread}));
  ASSERT_TRUE(answer.ok()) << answer.value.dump() << answer.text;
  ASSERT_TRUE(game->wait_for_run(10s));
  ASSERT_TRUE(g_watcher_done.wait(20s));
  // The event is attempted exactly once, with no retry.
  EXPECT_EQ(h->shell().attempted_events(), std::vector<std::string>{"game-exited"});
  EXPECT_FALSE(h->state().runningServer.copy().has_value());
  EXPECT_EQ(h->shell().calls(), (std::vector<std::string>{"minimize_main", "unminimize_main"}));
}

TEST_F(Launch, ForceCloseEndsALauncherStartedGame) {
  StandInGameOptions options;
  options.run_seconds = 60;
  start(options);
  ASSERT_TRUE(h->call("launch").ok());
  ASSERT_TRUE(game->wait_for_run(10s));
  // Client settings are refused while the launched game runs.
  EXPECT_EQ(h->call("set_client_setting", {{"key", "bloom"}, {"value", true}, {"both", false}}).code(),
            "game_running");

  auto closed = h->call("force_close_game");
  ASSERT_TRUE(closed.ok()) << closed.value.dump();
  EXPECT_TRUE(closed.value.is_null());
  json payload = exited();
  // The killed game reports failure and names the launcher's log, because it ran well under 15 s.
  EXPECT_EQ(payload["success"], false);
  EXPECT_EQ(payload["logPath"], path_text(logs() / "launcher-game-output.log"));
  EXPECT_FALSE(h->state().runningServer.copy().has_value());
  EXPECT_FALSE(any_game_process());
}

TEST_F(Launch, ForceCloseKillsAGameStartedOutside) {
  StandInGameOptions options;
  options.run_seconds = 60;
  start(options);
  auto outside = ChildProcess::start(game->executable(), {}, game->folder());
  ASSERT_TRUE(outside);
  ASSERT_TRUE(test::wait_for_process_name(outside->pid(), "Vintagestory", 5s));

  auto closed = h->call("force_close_game");
  ASSERT_TRUE(closed.ok()) << closed.value.dump();
  // The game was started outside the launcher, so this test reaps it and sees SIGKILL as its cause
  // of death.
  auto status = outside->wait(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGKILL);
}

TEST_F(Launch, ForceCloseWithoutAGameAnswersAtOnce) {
  start({});
  auto before = std::chrono::steady_clock::now();
  auto closed = h->call("force_close_game");
  EXPECT_TRUE(closed.ok());
  // With no game running the answer comes within a second.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

}  // namespace
}  // namespace corvane
