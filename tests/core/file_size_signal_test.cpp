#include "core/file_size_signal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/files.hpp"
#include "core/spawn.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

// A shell that writes 8 KiB into the file named by its first argument.
const char* const kWriter = "exec head -c 8192 /dev/zero > \"$0\"";

// Whether the started program was ended by SIGXFSZ (the default disposition).
bool died_of_file_size_signal(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

// The launcher after start-up, in a child process under a 4 KiB file-size limit:
// its own writes past the limit fail, and every program it starts, whatever
// starts it, meets the limit with the default disposition.
TEST(FileSizeSignal, WritesPastTheLimitFailAndStartedProgramsKeepTheDefault) {
  test::TempDir dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    catch_file_size_signal();
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int failures = 0;
    const std::string bytes(8192, 's');
    auto atomic = write_file_atomic(dir / "settings.json", bytes);
    if (atomic || atomic.error().code != EFBIG) failures |= 1;
    auto in_place = write_file_in_place(dir / "news-cache.json", bytes);
    if (in_place || in_place.error().code != EFBIG) failures |= 2;

    // The launcher's own spawn, and a plain fork and exec as libraries do.
    const std::string target = (dir / "child-output").string();
    auto spawned = spawn_process(SpawnOptions{.program = "/bin/sh", .args = {"-c", kWriter, target}});
    if (!spawned || !died_of_file_size_signal(spawned->pid)) failures |= 4;
    const pid_t plain = ::fork();
    if (plain == 0) {
      ::execl("/bin/sh", "sh", "-c", kWriter, target.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (plain < 0 || !died_of_file_size_signal(plain)) failures |= 8;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1, 2: a write did not fail with EFBIG; 4, 8: a started program "
                                       "(spawn, fork and exec) did not die of SIGXFSZ";
}

}  // namespace
}  // namespace corvane
