/*
 * Checks spawn_process and its helpers by running real programs, mostly /bin/sh -c lines, and
 * reading their standard output back through a pipe. run_captured overwrites program, arguments
 * and output on the caller's options. It drains the pipe with read_all and expects exit status 0,
 * so each test states only what differs. The cases cover argument passing, environment overrides,
 * the working folder, inherited descriptors, output routing and a missing program.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "core/spawn.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

TEST(EnvironmentEntry, ReplacesOnlyThatName) {
  // Both LC_ALL entries are removed and the new one is appended last. LC_ALL_X and LC, which only
  // share a prefix, stay where they are.
  std::vector<std::string> env{"LC_ALL=de_DE", "PATH=/bin", "LC_ALL_X=1", "LC=2", "LC_ALL=fr_FR"};
  set_environment_entry(env, "LC_ALL", "C");
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "LC_ALL_X=1", "LC=2", "LC_ALL=C"}));
  set_environment_entry(env, "EMPTY", "");
  EXPECT_EQ(env.back(), "EMPTY=");
}

// Retries waitpid while it is interrupted by a signal. A child ended by a signal gives -1, so it
// fails any check against 0.
int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes ownership of fd and closes it. It appends whatever drain_available reads until that
// returns false, polling up to 5000 ms between rounds.
std::string read_all(int fd) {
  std::string out;
  for (;;) {
    bool failed = false;
    if (!drain_available(fd, out, failed)) break;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5000);
  }
  ::close(fd);
  return out;
}

// One shell line run through the unit, its standard output captured.
std::string run_captured(const std::string& line, SpawnOptions options = {}) {
  // The caller's program, args and out are replaced, so only the other options it sets take
  // effect.
  options.program = "/bin/sh";
  options.args = {"-c", line};
  options.out = ChildOutput::pipe();
  auto child = spawn_process(options);
  EXPECT_TRUE(child.has_value());
  // Returns empty instead of reading a descriptor from a child that never started.
  if (!child) return {};
  std::string out = read_all(child->output);
  EXPECT_EQ(wait_exit(child->pid), 0);
  return out;
}

TEST(SpawnProcess, ArgumentsReachTheProgramAsWordsNeverThroughAShell) {
  SpawnOptions options;
  options.program = "printf";
  options.search_path = true;
  // printf reuses "[%s]" for each of the four arguments, giving "[a b][$HOME][;true][]". A shell
  // would have expanded $HOME and split "a b".
  options.args = {"[%s]", "a b", "$HOME", ";true", ""};
  options.out = ChildOutput::pipe();
  auto child = spawn_process(options);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(read_all(child->output), "[a b][$HOME][;true][]");
  EXPECT_EQ(wait_exit(child->pid), 0);
}

TEST(SpawnProcess, EnvironmentEntriesAreSetOnTopOfTheLaunchersOwn) {
  test::EnvGuard guard;
  guard.set("CORVANE_SPAWN_KEPT", "kept");
  guard.set("CORVANE_SPAWN_REPLACED", "old");
  SpawnOptions options;
  // The value "x=y" shows that only the first '=' separates name from value.
  options.env = {{"CORVANE_SPAWN_REPLACED", "new"}, {"CORVANE_SPAWN_ADDED", "x=y"}};
  EXPECT_EQ(run_captured("echo $CORVANE_SPAWN_KEPT $CORVANE_SPAWN_REPLACED $CORVANE_SPAWN_ADDED",
                         options),
            "kept new x=y\n");
}

TEST(SpawnProcess, StartsInTheWorkingFolderWithNullInputAndNoOtherDescriptors) {
  test::TempDir dir;
  // Not close-on-exec: only the unit keeps it from the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  SpawnOptions options;
  options.working_dir = dir.path();
  // wc prints 0 because standard input is the null device. pwd -P resolves symlinks, hence the
  // comparison with the canonical path.
  const std::string out = run_captured(
      "pwd -P; wc -c < /dev/stdin; ls /proc/self/fd | sort -n | tr '\\n' ' '", options);
  ::close(leaked);
  // 0, 1, 2 and the descriptor `ls` opens to read the folder.
  EXPECT_EQ(out, std::filesystem::canonical(dir.path()).string() + "\n0\n0 1 2 3 ");
}

TEST(SpawnProcess, OutputsGoToTheGivenDescriptorOrNowhere) {
  test::TempDir dir;
  const auto log = dir / "log";
  // The child receives this descriptor as its output and error. The parent closes its own copy
  // right after spawning.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "echo out; echo err >&2"};
  options.out = ChildOutput::descriptor(fd);
  options.err = ChildOutput::descriptor(fd);
  auto child = spawn_process(options);
  ::close(fd);
  ASSERT_TRUE(child.has_value());
  // -1, because no pipe was asked for.
  EXPECT_EQ(child->output, -1);
  EXPECT_EQ(wait_exit(child->pid), 0);
  EXPECT_EQ(test::read_text(log), "out\nerr\n");

  // Standard error to the null device by default: the captured pipe holds only output.
  EXPECT_EQ(run_captured("echo out; echo err >&2"), "out\n");
}

TEST(SpawnProcess, MissingProgramIsAnErrorAndLeavesNoDescriptor) {
  SpawnOptions options;
  options.program = "/nonexistent/corvane-no-such-program";
  options.out = ChildOutput::pipe();
  auto child = spawn_process(options);
  ASSERT_FALSE(child.has_value());
  // The error is compared with a std::errc condition, not with a raw errno.
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);

  // A bare name looked up through PATH fails the same way.
  options.program = "corvane-no-such-program";
  options.search_path = true;
  EXPECT_FALSE(spawn_process(options).has_value());
}

}  // namespace
}  // namespace corvane
