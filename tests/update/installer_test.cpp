#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/utf8.hpp"
#include "support/temp_home.hpp"
#include "update/fixtures.hpp"
#include "update/installer.hpp"
#include "update/staging.hpp"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Installer : public testing::Test {
 protected:
  Installer() {
    fs::create_directories(folder_);
    write_text(appimage_, "old launcher");
    fs::permissions(appimage_, static_cast<fs::perms>(0750));
    env_.set("APPIMAGE", appimage_.string());
  }
  test::TempDir dir_;
  fs::path folder_ = dir_ / "Apps";
  fs::path appimage_ = folder_ / "Corvane.AppImage";
  test::EnvGuard env_;
};

TEST_F(Installer, PutsTheNewFileInPlaceKeepingItsModeAndTheRunningInode) {
  int running = ::open(appimage_.c_str(), O_RDONLY);
  ASSERT_GE(running, 0);
  struct stat before{};
  ASSERT_EQ(::fstat(running, &before), 0);

  ASSERT_TRUE(install_package("new launcher bytes"));

  EXPECT_EQ(read_text(appimage_), "new launcher bytes");
  struct stat after{};
  ASSERT_EQ(::stat(appimage_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Corvane.AppImage"});
  // What the running program has open still reads the old bytes.
  char buffer[64] = {};
  ASSERT_EQ(::pread(running, buffer, sizeof buffer, 0), 12);
  EXPECT_EQ(std::string(buffer), "old launcher");
  ::close(running);
}

TEST_F(Installer, RemovesTheTemporaryFoldersOfKilledInstallsOnly) {
  // What an install killed midway leaves: a folder holding part of an AppImage.
  const std::string stale[] = {".Corvane.AppImage.update-Ab3dE9", ".Corvane.AppImage.update-000000"};
  for (const auto& name : stale) write_text(folder_ / name / "Corvane.AppImage", "half an AppImage");

  // Everything else stays: other names, other AppImages, files, links, other folders.
  fs::create_directories(dir_ / "elsewhere");
  write_text(dir_ / "elsewhere" / "keep", "kept");
  const std::string kept_folders[] = {
      ".Corvane.AppImage.update-Ab3dE",    ".Corvane.AppImage.update-Ab3dE9x", ".Corvane.AppImage.update-Ab_dE9",
      ".Corvane.AppImage.update-Ab3dЖ",    "Corvane.AppImage.update-Ab3dE9",   ".Other.AppImage.update-Ab3dE9",
      ".Corvane.AppImage.upgrade-Ab3dE9",  ".Corvane.AppImage.update-Live01",
  };
  for (const auto& name : kept_folders) write_text(folder_ / name / "inside", "kept");
  write_text(folder_ / ".Corvane.AppImage.update-File01", "a file");
  fs::create_directory_symlink(dir_ / "elsewhere", folder_ / ".Corvane.AppImage.update-Link01");
  write_text(dir_ / ".Corvane.AppImage.update-Ab3dE9" / "inside", "beside another file");
  // An install still running in another launcher holds its folder's lock.
  int live = ::open((folder_ / ".Corvane.AppImage.update-Live01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_TRUE(install_package("new launcher"));
  ::close(live);

  EXPECT_EQ(read_text(appimage_), "new launcher");
  std::vector<std::string> expected(std::begin(kept_folders), std::end(kept_folders));
  expected.insert(expected.end(), {"Corvane.AppImage", ".Corvane.AppImage.update-File01",
                                   ".Corvane.AppImage.update-Link01"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder_), expected);
  for (const auto& name : kept_folders) EXPECT_EQ(read_text(folder_ / name / "inside"), "kept") << name;
  EXPECT_EQ(read_text(dir_ / "elsewhere" / "keep"), "kept");
  EXPECT_EQ(read_text(dir_ / ".Corvane.AppImage.update-Ab3dE9" / "inside"), "beside another file");
}

// At start-up the same sweep runs for the running AppImage, and only for it.
TEST_F(Installer, TheStartUpSweepRemovesWhatKilledInstallsLeft) {
  const fs::path stale = folder_ / ".Corvane.AppImage.update-Ab3dE9";
  const fs::path other = folder_ / ".Other.AppImage.update-Ab3dE9";
  write_text(stale / "old", "the old AppImage's last name");
  write_text(other / "old", "another AppImage's");

  env_.set("APPIMAGE", std::nullopt);
  sweep_install_folders();
  EXPECT_TRUE(fs::exists(stale / "old"));

  env_.set("APPIMAGE", appimage_.string());
  sweep_install_folders();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(read_text(other / "old"), "another AppImage's");
  EXPECT_EQ(read_text(appimage_), "old launcher");
}

// An install killed midway, as a crash would: a child with a file-size limit
// below the new AppImage and the default SIGXFSZ dies at the write that crosses
// it. True when it died that way.
bool kill_an_install(const fs::path& target) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)replace_file(target, std::string(256 * 1024, 'n'));
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

// Waits until the folder holds exactly `names` (what goes is removed by a process
// of its own, after the one that installed has gone).
bool wait_for_names(const fs::path& folder, const std::vector<std::string>& names) {
  for (int i = 0; i < 1000; ++i) {
    if (names_in(folder) == names) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return names_in(folder) == names;
}

TEST_F(Installer, LongFileNamesAreReplacedAndTheirLeftFoldersSwept) {
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"240 bytes", std::string(231, 'c') + ".AppImage"},
      {"241 bytes", std::string(232, 'c') + ".AppImage"},
      {"255 bytes", std::string(246, 'c') + ".AppImage"},
      // Two bytes a letter: a cut in the middle of one would not be UTF-8.
      {"255 bytes of Cyrillic", [] {
         std::string name;
         for (int i = 0; i < 123; ++i) name += "Ж";
         return name + ".AppImage";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / "long";
    fs::create_directories(folder);
    const fs::path target = folder / c.file;
    write_text(target, "old launcher");
    fs::permissions(target, static_cast<fs::perms>(0750));
    // What a launcher killed with its whole session midway leaves, named as its
    // temporary folder was.
    const std::string stale = staging_prefix_beside(target) + "Ab3dE9";
    EXPECT_TRUE(is_valid_utf8(stale)) << stale;
    ASSERT_LE(stale.size(), 255u);
    write_text(folder / stale / "new", "half an AppImage");

    auto replaced = replace_file(target, "new launcher");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read_text(target), "new launcher");
    EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0750));
    replaced = std::unexpected(std::string());
    EXPECT_EQ(names_in(folder), std::vector<std::string>{c.file});
    fs::remove_all(folder);
  }
}

// The new file in place and the old one put back, as after a restart that could
// not start the new file: the old file returns with its bytes and permissions,
// and nothing else stays. As the file's owner the old file is kept by a second
// name, so the very inode returns; as another user, to whom the kernel refuses
// such a link (protected hard links), by a copy.
TEST_F(Installer, TheOldFileGoesBackInPlace) {
  struct stat before{};
  fs::permissions(appimage_, static_cast<fs::perms>(0755));
  ASSERT_EQ(::stat(appimage_.c_str(), &before), 0);
  // 0: done; else the number of the first check that failed.
  auto install_then_put_back = [this]() -> int {
    auto installed = install_package("new launcher");
    if (!installed) return 1;
    if (read_text(appimage_) != "new launcher") return 2;
    if (!installed->put_old_back()) return 3;
    return 0;
  };

  ASSERT_EQ(install_then_put_back(), 0);
  EXPECT_EQ(read_text(appimage_), "old launcher");
  struct stat after{};
  ASSERT_EQ(::stat(appimage_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Corvane.AppImage"});

  if (::geteuid() != 0 || read_text("/proc/sys/fs/protected_hardlinks") != "1\n")
    GTEST_SKIP() << "the copy needs root to become another user, and protected hard links";
  fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
  fs::permissions(folder_, static_cast<fs::perms>(0777));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    // The kernel refuses this user a link to the old file.
    if (::link(appimage_.c_str(), (folder_ / "probe").c_str()) == 0) ::_exit(11);
    ::_exit(install_then_put_back());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: a link was allowed, else the check that failed";
  EXPECT_EQ(read_text(appimage_), "old launcher");
  ASSERT_EQ(::stat(appimage_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Corvane.AppImage"});
}

// Once the installing process has gone, the temporary folder with the old file
// goes too: replaced by the new file through exec (the restart), killed after the
// new file was put in place, or killed while it wrote the new file.
TEST_F(Installer, NothingStaysOnceTheInstallingProcessHasGone) {
  const std::string release = "#!/bin/sh\necho started > \"" + (dir_ / "marker").string() + "\"\n";
  enum class End { exec, killed_after, killed_midway };
  struct Case {
    const char* name;
    End end;
    std::string left;  // the AppImage's bytes afterwards
  };
  const Case cases[] = {
      {"the new file started", End::exec, release},
      {"killed once the new file was in place", End::killed_after, release},
      {"killed while writing", End::killed_midway, "old launcher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(appimage_, "old launcher");
    fs::permissions(appimage_, static_cast<fs::perms>(0750));
    fs::remove(dir_ / "marker");
    if (c.end == End::killed_midway) {
      ASSERT_TRUE(kill_an_install(appimage_));
    } else {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        auto installed = install_package(release);
        if (!installed) ::_exit(1);
        if (c.end == End::killed_after) ::raise(SIGKILL);
        char* argv[] = {const_cast<char*>(appimage_.c_str()), nullptr};
        ::execv(appimage_.c_str(), argv);
        ::_exit(2);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      if (c.end == End::exec) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(read_text(dir_ / "marker"), "started\n");
      } else {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      }
    }
    EXPECT_TRUE(wait_for_names(folder_, {"Corvane.AppImage"})) << testing::PrintToString(names_in(folder_));
    EXPECT_EQ(read_text(appimage_), c.left);
    EXPECT_EQ(fs::status(appimage_).permissions(), static_cast<fs::perms>(0750));
  }
}

// Mounts on the way of the sweep, in a mount namespace of a child process of its
// own: a bind mount of a folder of the same file system in place of a stale
// temporary folder, a tmpfs in place of another, and a bind mount inside a
// third. The install removes what is really its own and nothing behind a mount.
TEST_F(Installer, TheSweepNeverReachesPastAMount) {
  const fs::path source = dir_ / "elsewhere";
  const fs::path inner_source = dir_ / "elsewhere-inner";
  write_text(source / "precious", "kept");
  write_text(inner_source / "precious", "kept too");
  const fs::path bound = folder_ / ".Corvane.AppImage.update-Bound1";
  const fs::path tmpfs = folder_ / ".Corvane.AppImage.update-Tmpfs1";
  const fs::path holder = folder_ / ".Corvane.AppImage.update-Holds1";
  fs::create_directories(bound);
  fs::create_directories(tmpfs);
  fs::create_directories(holder / "inner");
  write_text(holder / "Corvane.AppImage", "half an AppImage");

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    auto give_up = [&](const char* what) {
      const std::string reason = std::string(what) + ": " + std::strerror(errno);
      (void)!::write(pipe_fds[1], reason.data(), reason.size());
      ::_exit(77);
    };
    if (::unshare(CLONE_NEWNS) != 0) give_up("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) give_up("making mounts private");
    if (::mount(source.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) give_up("bind mount");
    if (::mount("corvane-test", tmpfs.c_str(), "tmpfs", 0, "size=1m") != 0) give_up("tmpfs mount");
    if (::mount(inner_source.c_str(), (holder / "inner").c_str(), nullptr, MS_BIND, nullptr) != 0)
      give_up("inner bind mount");
    write_text(tmpfs / "on-tmpfs", "kept");
    int failures = 0;
    if (!install_package("new launcher")) failures |= 1;
    if (read_text(tmpfs / "on-tmpfs") != "kept") failures |= 2;
    ::_exit(failures);
  }
  ::close(pipe_fds[1]);
  std::string reason;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) reason.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mounts here: " << reason;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the install failed, 2: the tmpfs file is gone";

  EXPECT_EQ(read_text(appimage_), "new launcher");
  EXPECT_EQ(read_text(source / "precious"), "kept");
  EXPECT_EQ(read_text(inner_source / "precious"), "kept too");
  // The stale folder's own file went; the folder it could not empty stays.
  EXPECT_FALSE(fs::exists(holder / "Corvane.AppImage"));
  EXPECT_TRUE(fs::is_directory(holder / "inner"));
}

TEST_F(Installer, TakesTheAppImageOutOfATarGz) {
  auto package = test::tar_gz({{test::TarEntry::Kind::file, "README", "read me"},
                               {test::TarEntry::Kind::file, "Corvane.AppImage", "from the archive"}});
  ASSERT_TRUE(install_package(package));
  EXPECT_EQ(read_text(appimage_), "from the archive");
  EXPECT_EQ(fs::status(appimage_).permissions(), static_cast<fs::perms>(0750));
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Corvane.AppImage"});
}

TEST_F(Installer, ALinkIsFollowedToTheFile) {
  fs::path link = dir_ / "corvane";
  fs::create_symlink(appimage_, link);
  env_.set("APPIMAGE", link.string());
  ASSERT_TRUE(install_package("new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(appimage_), "new");
}

TEST_F(Installer, RefusesWithoutARegularAppImageAndTouchesNothing) {
  fs::create_directories(dir_ / "folder.AppImage");
  const std::optional<std::string> values[] = {
      std::nullopt, "", "Apps/Corvane.AppImage", (dir_ / "missing").string(), (dir_ / "folder.AppImage").string()};
  for (const auto& value : values) {
    env_.set("APPIMAGE", value);
    auto done = install_package("new");
    ASSERT_FALSE(done) << value.value_or("(unset)");
    EXPECT_FALSE(done.error().empty());
    EXPECT_EQ(read_text(appimage_), "old launcher");
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Corvane.AppImage"});
  }
}

TEST_F(Installer, RefusesAnArchiveWithTwoAppImagesAndTouchesNothing) {
  auto package = test::tar_gz({{test::TarEntry::Kind::file, "a.AppImage", "a"},
                               {test::TarEntry::Kind::file, "b.AppImage", "b"}});
  ASSERT_FALSE(install_package(package));
  EXPECT_EQ(read_text(appimage_), "old launcher");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Corvane.AppImage"});
}

}  // namespace
}  // namespace corvane::update
