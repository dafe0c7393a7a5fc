#include "update/removal_on_exec.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/unique_fd.hpp"
#include "support/temp_home.hpp"
#include "update/fixtures.hpp"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process arms the removal of `folder` (holding its lock, as an install does)
// and ends; before it ends, `meanwhile` runs in it. Answers once the cleaning
// process has ended too: the folder's lock, which it holds while it works, is
// free again. False when it never came free.
template <class F>
bool arm_and_end(const fs::path& folder, F meanwhile) {
  const UniqueFd watch{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!watch) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    auto removal = RemovalOnExec::arm(fd, folder, {"new", "old"});
    meanwhile();
    ::_exit(0);  // gone without standing the removal down
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    if (::flock(watch.get(), LOCK_EX | LOCK_NB) == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The cleaning process removes the folder it emptied, and no other folder that
// has taken its name since.
TEST(RemovalOnExec, RemovesTheFolderItEmptiedAndNoOther) {
  test::TempDir dir;
  const fs::path folder = dir / ".Corvane.AppImage.update-Ab3dE9";
  const fs::path moved = dir / "moved";

  test::write_text(folder / "new", "new launcher");
  test::write_text(folder / "old", "old launcher");
  ASSERT_TRUE(arm_and_end(folder, [] {}));
  EXPECT_FALSE(fs::exists(folder));

  // Renamed, and another empty folder made where it was.
  test::write_text(folder / "new", "new launcher");
  test::write_text(folder / "old", "old launcher");
  ASSERT_TRUE(arm_and_end(folder, [&] {
    if (::rename(folder.c_str(), moved.c_str()) != 0 || ::mkdir(folder.c_str(), 0700) != 0) ::_exit(2);
  }));
  EXPECT_TRUE(fs::is_directory(folder)) << "the folder put in its place was removed";
  EXPECT_TRUE(fs::is_directory(moved));
  EXPECT_TRUE(fs::is_empty(moved));
}

}  // namespace
}  // namespace corvane::update
