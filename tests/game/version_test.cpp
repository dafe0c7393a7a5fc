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
  int runs() const {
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
  // killed it: no version. The output is drained once a poll interval, so on a
  // heavily loaded machine the 300 KiB can take some seconds; only the time
  // limit must not be reached.
  test::TempDir dir;
  const std::string blanks(300 * 1024, '\n');
  write_executable(dir / "game" / "Vintagestory",
                   "#!/bin/sh\nhead -c " + std::to_string(blanks.size()) +
                       " /dev/zero | tr '\\0' '\\n'\necho ' 2.0 '\n");
  const auto start = Clock::now();
  EXPECT_EQ(query_game_version(dir / "game"), "2.0");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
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
  for (const auto& [folder, expected] : cases) {
    const auto start = Clock::now();
    EXPECT_EQ(query_game_version(folder, std::chrono::seconds(6)), expected) << folder;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << folder;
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
  // The query takes 1 s; the first get_state comes at once, while it runs, or
  // after it ended. It answers at max(1 s, ask) after the start, never a whole
  // query after the ask, and the game runs once. The upper bounds are what a
  // query started by the ask (or a second run) would at least take, so that a
  // slow machine, which starts the game late, does not decide.
  using std::chrono::milliseconds;
  for (const int ask_ms : {0, 900, 1400}) {
    test::TempDir dir;
    StandIn slow(dir / "game", "1.21.6\n", 0, 1.0);
    Settings s = default_settings();
    s.gamePath = slow.folder.string();
    test::Harness harness(test::sample_catalog(), s);
    register_state_commands(harness.table());

    const auto start = Clock::now();
    auto query = start_game_version_query(harness.state().gameVersionCache, *s.gamePath);
    ASSERT_TRUE(query.has_value());
    // Starting it does not wait for the game.
    EXPECT_LT(Clock::now() - start, milliseconds(200)) << ask_ms;

    std::this_thread::sleep_until(start + milliseconds(ask_ms));
    const test::Answer answer = harness.call("get_state");
    const auto answered = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    query->join();
    ASSERT_TRUE(answer.ok()) << ask_ms;
    EXPECT_EQ(answer.value["game"]["version"], "1.21.6") << ask_ms;
    EXPECT_GE(answered, std::max(1000, ask_ms)) << ask_ms;
    EXPECT_LT(answered, ask_ms == 0 ? 2000 : ask_ms + 1000) << ask_ms;
    EXPECT_EQ(slow.runs(), 1) << ask_ms;
  }
}

}  // namespace
}  // namespace corvane
