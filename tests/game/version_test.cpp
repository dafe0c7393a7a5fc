// The game-version query against a stand-in "Vintagestory" script.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json_text.hpp"
#include "core/unique_fd.hpp"
#include "game/snapshot.hpp"
#include "game/version.hpp"
#include "state/commands.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Written close-on-exec so that a process started meanwhile cannot hold the script
// open for writing (running it would then fail with "text file busy").
void write_executable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  ::chmod(path.c_str(), 0755);
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A game folder whose "Vintagestory" notes each run in "<folder>/runs", checks that
// it was asked for "--version" in its own folder, waits, prints and exits.
struct StandIn {
  fs::path folder;
  StandIn(const fs::path& dir, const std::string& output, int exit_code = 0,
          double seconds = 0) : folder(dir) {
    fs::create_directories(dir);
    const std::string real = fs::canonical(dir).string();
    std::string script = "#!/bin/sh\n";
    script += "echo run >> " + quoted((dir / "runs").string()) + "\n";
    script += "[ \"$#\" -eq 1 ] && [ \"$1\" = --version ] || exit 3\n";
    script += "[ \"$(pwd -P)\" = " + quoted(real) + " ] || exit 4\n";
    if (seconds > 0) script += "sleep " + std::to_string(seconds) + "\n";
    script += "printf '%s' " + quoted(output) + "\n";
    script += "exit " + std::to_string(exit_code) + "\n";
    write_executable(dir / "Vintagestory", script);
  }
  int runs() const { return count_runs(folder); }
  static int count_runs(const fs::path& folder) {
    std::ifstream in(folder / "runs");
    int n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
  }
};

struct LineCase {
  const char* label;
  std::string output;
  int exit_code;
  std::optional<std::string> expected;
};

TEST(GameVersionQuery, FirstNonEmptyTrimmedLineOnCleanExit) {
  const std::vector<LineCase> cases = {
      {"blank line, blanks and CR LF around the version, then more",
       "\n  \t1.21.6 (stable) \r\nsecond line\n", 0, "1.21.6 (stable)"},
      {"only blank lines", "\n \t\n\r\n  \n", 0, std::nullopt},
      {"nothing at all", "", 0, std::nullopt},
      {"exit code 1 whatever was printed", "1.21.6\n", 1, std::nullopt},
      {"no final line feed", "1.20.0", 0, "1.20.0"},
      {"Unicode white space is trimmed", "\xC2\xA0\xE3\x80\x80 1.2\xE2\x80\x83\n", 0, "1.2"},
      {"invalid UTF-8 is replaced", "v\xFF" "1\xE2\x82\n", 0, "v\xEF\xBF\xBD" "1\xEF\xBF\xBD"},
      {"a line of only a lone CR counts as blank", "\r\n1.0\n", 0, "1.0"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    StandIn game(dir / "game", c.output, c.exit_code);
    EXPECT_EQ(query_game_version(game.folder), c.expected) << c.label;
    EXPECT_EQ(game.runs(), 1) << c.label;
  }
}

TEST(GameVersionQuery, NoneWhenItCannotStartOrIsKilledBySignal) {
  test::TempDir dir;
  EXPECT_EQ(query_game_version(dir / "missing"), std::nullopt);
  fs::create_directories(dir / "noexec");
  test::write_text(dir / "noexec" / "Vintagestory", "#!/bin/sh\necho 1.0\n");  // mode 0644
  EXPECT_EQ(query_game_version(dir / "noexec"), std::nullopt);

  write_executable(dir / "signal" / "Vintagestory", "#!/bin/sh\necho 1.0\nkill -9 $$\n");
  EXPECT_EQ(query_game_version(dir / "signal"), std::nullopt);
}

TEST(GameVersionQuery, RelativeFolderIsTakenFromTheWorkingFolder) {
  test::TempDir dir;
  StandIn game(dir / "game", "1.9\n");
  const fs::path relative = fs::relative(game.folder, fs::current_path());
  ASSERT_TRUE(relative.is_relative());
  EXPECT_EQ(query_game_version(relative), "1.9");
}

TEST(GameVersionQuery, EmptyFolderTextIsNotTheWorkingFolder) {
  test::TempDir dir;
  StandIn game(dir.path(), "1.0\n");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const auto version = query_game_version("");
  fs::current_path(before);
  EXPECT_EQ(version, std::nullopt);
  EXPECT_EQ(game.runs(), 0);
}

TEST(GameVersionQuery, LargeOutputDoesNotStallTheQuery) {
  // More than a pipe holds before the version line. A query that did not drain
  // the pipe while waiting would leave the program blocked until the time limit
  // killed it: no version. The answer alone tells that; how long the draining
  // takes on a busy machine does not decide.
  test::TempDir dir;
  const std::string blanks(300 * 1024, '\n');
  write_executable(dir / "game" / "Vintagestory",
                   "#!/bin/sh\nhead -c " + std::to_string(blanks.size()) +
                       " /dev/zero | tr '\\0' '\\n'\necho ' 2.0 '\n");
  EXPECT_EQ(query_game_version(dir / "game"), "2.0");
}

TEST(GameVersionQuery, TheEndIsSeenAtOnceNotAtTheNextPoll) {
  // With a poll interval far longer than the program runs, the query still
  // answers when the program ends, not when the interval is over; with output
  // to read as well as without.
  // One closes its output long before it ends, so only its end can wake the query.
  const UniqueFd self{static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0))};
  if (!self) GTEST_SKIP() << "no process descriptors here: the query sleeps whole intervals";
  test::TempDir dir;
  StandIn quiet(dir / "quiet", "");
  StandIn talking(dir / "talking", "1.0\n");
  write_executable(dir / "closes" / "Vintagestory", "#!/bin/sh\nexec >&-\nsleep 0.3\n");
  const std::pair<fs::path, std::optional<std::string>> cases[] = {
      {quiet.folder, std::nullopt}, {talking.folder, "1.0"}, {dir / "closes", std::nullopt}};
  // A query that slept whole intervals would take 20 s for each; the programs
  // end within a second, and half the interval leaves a busy machine room.
  constexpr auto kInterval = std::chrono::seconds(20);
  for (const auto& [folder, expected] : cases) {
    const auto start = Clock::now();
    EXPECT_EQ(query_game_version(folder, kInterval), expected) << folder;
    EXPECT_LT(Clock::now() - start, kInterval / 2) << folder;
  }
}

TEST(GameVersionQuery, ProgramThatNeverEndsIsKilledAfterTenSecondsAndReaped) {
  test::TempDir dir;
  write_executable(dir / "game" / "Vintagestory",
                   "#!/bin/sh\necho $$ > " + quoted((dir / "pid").string()) +
                       "\necho 1.0\nexec sleep 60\n");
  const auto start = Clock::now();
  EXPECT_EQ(query_game_version(dir / "game"), std::nullopt);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::milliseconds(11500));
  pid_t pid = std::stoi(test::read_text(dir / "pid"));
  // Reaped: not even a zombie is left.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(GameVersionCache, SameFolderIsAskedOnceAndAFailureIsKeptToo) {
  test::TempDir dir;
  StandIn good(dir / "good", "1.21.6\n");
  StandIn bad(dir / "bad", "1.0\n", 1);
  Settings s = default_settings();
  s.gamePath = good.folder.string();
  AppState state(test::sample_catalog(), s);

  const std::string with_version = R"("game":{"path":")" + good.folder.string() + R"(","version":"1.21.6"})";
  EXPECT_NE(dump_json(state_snapshot(state)).find(with_version), std::string::npos);
  EXPECT_NE(dump_json(state_snapshot(state)).find(with_version), std::string::npos);
  EXPECT_EQ(good.runs(), 1);

  // Another folder replaces the single slot; the failed answer is kept as well.
  state.settings.with([&](Settings& st) { st.gamePath = bad.folder.string(); });
  const std::string without = R"("game":{"path":")" + bad.folder.string() + R"(","version":null})";
  EXPECT_NE(dump_json(state_snapshot(state)).find(without), std::string::npos);
  EXPECT_NE(dump_json(state_snapshot(state)).find(without), std::string::npos);
  EXPECT_EQ(bad.runs(), 1);

  // Back to the first folder: the slot held only the last one, so it is asked again.
  state.settings.with([&](Settings& st) { st.gamePath = good.folder.string(); });
  EXPECT_NE(dump_json(state_snapshot(state)).find(with_version), std::string::npos);
  EXPECT_EQ(good.runs(), 2);

  // The folder text is compared byte for byte: a trailing slash is another folder.
  state.settings.with([&](Settings& st) { st.gamePath = good.folder.string() + "/"; });
  dump_json(state_snapshot(state));
  EXPECT_EQ(good.runs(), 3);
}

TEST(GameVersionCache, ConcurrentSnapshotsRunTheGameOnce) {
  test::TempDir dir;
  StandIn slow(dir / "game", "3.0\n", 0, 0.5);
  Settings s = default_settings();
  s.gamePath = slow.folder.string();
  test::Harness harness(test::sample_catalog(), s);
  register_state_commands(harness.table());
  std::vector<std::thread> threads;
  std::vector<test::Answer> answers(3);
  for (std::size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = harness.call("get_state"); });
  for (auto& t : threads) t.join();
  for (const auto& a : answers) {
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value["game"]["version"], "3.0");
  }
  EXPECT_EQ(slow.runs(), 1);
}

TEST(GameVersionCache, QueryStartedAtProgramStartServesTheFirstState) {
  // The game answers only once the test lets it ("release"). Starting the query
  // does not wait for the game; the first get_state, asked while the game is
  // held, as it is let go, or after the query ended, answers that query's
  // version, and the game runs once. Which of these a busy machine turns the
  // middle case into does not matter: each must hold.
  enum class Ask { while_held, as_released, after_the_query };
  for (const Ask ask : {Ask::while_held, Ask::as_released, Ask::after_the_query}) {
    SCOPED_TRACE(static_cast<int>(ask));
    test::TempDir dir;
    const fs::path folder = dir / "game";
    const fs::path release = folder / "release";
    write_executable(folder / "Vintagestory",
                     "#!/bin/sh\necho run >> " + quoted((folder / "runs").string()) +
                         "\nwhile [ ! -e " + quoted(release.string()) + " ]; do sleep 0.01; done\n" +
                         "echo 1.21.6\n");
    Settings s = default_settings();
    s.gamePath = folder.string();
    test::Harness harness(test::sample_catalog(), s);
    register_state_commands(harness.table());

    // A start that waited for the game would wait until the time limit killed it,
    // and every answer would lack the version.
    auto query = start_game_version_query(harness.state().gameVersionCache, *s.gamePath);
    ASSERT_TRUE(query.has_value());

    test::Answer answer;
    std::thread asking;
    if (ask == Ask::while_held) {
      asking = std::thread([&] { answer = harness.call("get_state"); });
      // Gives the ask a head start to the cache; the outcome holds either way.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    test::write_text(release, "");
    if (ask == Ask::as_released) answer = harness.call("get_state");
    query->join();
    if (ask == Ask::after_the_query) answer = harness.call("get_state");
    if (asking.joinable()) asking.join();

    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value["game"]["version"], "1.21.6");
    EXPECT_EQ(StandIn::count_runs(folder), 1);
  }
}

}  // namespace
}  // namespace corvane
