#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "support/describe.hpp"
#include "support/fifo.hpp"
#include "support/lock_holder.hpp"
#include "support/slow_disk.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

mode_t file_mode(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Only a regular file is read, and only up to the limit; anything else fails at
// once instead of waiting for a writer or reading without end.
TEST(ReadFile, OnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  write_text(dir / "plain", "content");
  write_text(dir / "empty", "");
  fs::create_symlink(dir / "plain", dir / "link");
  fs::create_symlink(dir / "fifo", dir / "link to fifo");
  fs::create_directory(dir / "folder");
  test::make_fifo(dir / "fifo");
  {
    // Sparse: a size past the default limit without the bytes.
    int fd = ::open((dir / "huge").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kReadLimit) + 1), 0);
    ::close(fd);
  }
  struct Case {
    const char* label;
    fs::path path;
    std::size_t limit;
    std::optional<std::string> text;  // nullopt: fails with `error`
    std::errc error;
  };
  const Case cases[] = {
      {"regular file", dir / "plain", kReadLimit, "content", {}},
      {"empty file", dir / "empty", kReadLimit, "", {}},
      {"link to a regular file", dir / "link", kReadLimit, "content", {}},
      {"exactly the limit", dir / "plain", 7, "content", {}},
      {"one byte past the limit", dir / "plain", 6, std::nullopt, std::errc::file_too_large},
      {"sparse file past the default limit", dir / "huge", kReadLimit, std::nullopt,
       std::errc::file_too_large},
      {"missing", dir / "missing", kReadLimit, std::nullopt, std::errc::no_such_file_or_directory},
      {"folder", dir / "folder", kReadLimit, std::nullopt, std::errc::is_a_directory},
      {"FIFO", dir / "fifo", kReadLimit, std::nullopt, std::errc::invalid_argument},
      {"link to a FIFO", dir / "link to fifo", kReadLimit, std::nullopt, std::errc::invalid_argument},
      {"character device", "/dev/null", kReadLimit, std::nullopt, std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    std::expected<std::string, OsError> got;
    ASSERT_TRUE(test::returns_promptly(dir / "fifo", [&] { got = read_file(c.path, c.limit); }))
        << c.label;
    if (c.text) {
      ASSERT_TRUE(got) << c.label << ": " << test::describe(got.error());
      EXPECT_EQ(*got, *c.text) << c.label;
    } else {
      ASSERT_FALSE(got) << c.label;
      EXPECT_EQ(got.error(), c.error) << c.label << ": " << test::describe(got.error());
    }
  }
  // A kernel file reports no size and is still read to its end.
  auto stat_line = read_file("/proc/self/stat");
  ASSERT_TRUE(stat_line);
  EXPECT_TRUE(stat_line->starts_with(std::to_string(::getpid()) + " (")) << *stat_line;
}

TEST(WriteFileInPlace, TruncatesKeepsTheFileAndFailsWithoutItsFolder) {
  TempDir dir;
  auto target = dir / "state.json";
  const std::string big(200000, 'x');
  ASSERT_TRUE(write_file_in_place(target, big));
  EXPECT_EQ(read_text(target), big);
  EXPECT_EQ(file_mode(target), 0666 & ~current_umask());
  struct stat before{};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  ASSERT_TRUE(write_file_in_place(target, "short"));
  EXPECT_EQ(read_text(target), "short");
  struct stat after{};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a replacement
  auto missing = write_file_in_place(dir / "none/state.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(error_text(missing.error()), "No such file or directory");
  EXPECT_EQ(test::describe(missing.error()),
            "open " + (dir / "none/state.json").string() + ": No such file or directory");
}

TEST(WriteFileAtomic, ReplacesTheTargetAndCreatesParents) {
  TempDir dir;
  auto target = dir / "a/b/settings.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(read_text(target), "first");
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(read_text(target), "");
  EXPECT_EQ(file_mode(target), 0600 & ~current_umask());
  EXPECT_FALSE(fs::exists(dir / "a/b/settings.tmp"));
}

// Whatever stood at the target or the temporary path (an open target, a
// left-over temporary file, a link there), the target ends owner-only with the
// new content, and nothing else is touched.
TEST(WriteFileAtomic, TargetEndsOwnerOnlyWhateverStoodThere) {
  struct Case {
    const char* what;
    void (*before)(const TempDir& dir);
  };
  const Case cases[] = {
      {"a readable target",
       [](const TempDir& dir) {
         write_text(dir / "settings.json", "old");
         fs::permissions(dir / "settings.json", fs::perms(0644));
       }},
      {"a left-over temporary file",
       [](const TempDir& dir) {
         write_text(dir / "settings.tmp", "stale and long, longer than the new content");
         fs::permissions(dir / "settings.tmp", fs::perms(0644));
       }},
      {"a link in the temporary file's place",
       [](const TempDir& dir) { fs::create_symlink(dir / "elsewhere.txt", dir / "settings.tmp"); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "elsewhere.txt", "untouched");
    fs::permissions(dir / "elsewhere.txt", fs::perms(0644));
    c.before(dir);
    ASSERT_TRUE(write_file_atomic(dir / "settings.json", "{}")) << c.what;
    EXPECT_EQ(read_text(dir / "settings.json"), "{}") << c.what;
    EXPECT_FALSE(fs::is_symlink(dir / "settings.json")) << c.what;
    EXPECT_EQ(file_mode(dir / "settings.json"), 0600 & ~current_umask()) << c.what;
    EXPECT_EQ(read_text(dir / "elsewhere.txt"), "untouched") << c.what;
    EXPECT_EQ(file_mode(dir / "elsewhere.txt"), mode_t{0644}) << c.what;
  }
}

// What each flush was asked for: the file behind the descriptor and its mode.
struct Flushed {
  std::string path;
  mode_t mode = 0;
};
std::vector<Flushed> flushed;

// Puts a stand-in in fsync's place for the life of the object.
class FlushStandIn {
 public:
  explicit FlushStandIn(FlushFunction flush) { set_flush_for_testing(flush); }
  ~FlushStandIn() { set_flush_for_testing(nullptr); }
  FlushStandIn(const FlushStandIn&) = delete;
  FlushStandIn& operator=(const FlushStandIn&) = delete;
};

int recording_fsync(int fd) {
  char link[PATH_MAX] = {};
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(self.c_str(), link, sizeof link - 1);
  struct stat st{};
  ::fstat(fd, &st);
  flushed.push_back({n > 0 ? std::string(link, static_cast<std::size_t>(n)) : "?", st.st_mode & 07777});
  return ::fsync(fd);
}

int failing_fsync(int) {
  errno = EIO;
  return -1;
}

// The write goes through "<stem>.tmp" beside the target, owner-only.
TEST(WriteFileAtomic, TemporaryFileName) {
  struct Case {
    const char* target;
    const char* temp;
  };
  const Case cases[] = {
      {"settings.json", "settings.tmp"},
      {"noext", "noext.tmp"},
      {"archive.tar.gz", "archive.tar.tmp"},
      {".hidden", ".hidden.tmp"},
  };
  FlushStandIn recording(&recording_fsync);
  for (const auto& c : cases) {
    TempDir dir;
    flushed.clear();
    ASSERT_TRUE(write_file_atomic(dir / c.target, "payload")) << c.target;
    ASSERT_EQ(flushed.size(), 1u) << c.target;
    EXPECT_EQ(flushed[0].path, (dir / c.temp).string()) << c.target;
    EXPECT_EQ(flushed[0].mode, 0600 & ~current_umask()) << c.target;
    EXPECT_EQ(read_text(dir / c.target), "payload") << c.target;
    EXPECT_FALSE(fs::exists(dir / c.temp)) << c.target;
  }
}

// A write that fails once the temporary file exists (the disk full or past the
// file size limit, the flush refused, a folder in the target's place) answers
// the failure, leaves the old target as it was and takes the temporary file,
// whatever its size, away again.
TEST(WriteFileAtomic, AFailedWriteLeavesNoTemporaryFile) {
  const std::string big(64 * 1024, 'n');
  const auto old_target = [](const TempDir& dir) { write_text(dir / "settings.json", "old"); };
  struct Case {
    const char* what;
    std::function<void(const TempDir& dir)> before;
    std::function<std::expected<void, OsError>(const fs::path& target)> write;
    std::string op;
    std::errc error;
    bool target_is_folder;
  };
  const Case cases[] = {
      {"the write past the file size limit", old_target,
       [&](const fs::path& target) {
         // The limit of this process, with the signal that enforces it ignored:
         // the write answers EFBIG as on a full disk.
         struct rlimit old{};
         ::getrlimit(RLIMIT_FSIZE, &old);
         struct rlimit small = old;
         small.rlim_cur = 4096;
         auto old_signal = ::signal(SIGXFSZ, SIG_IGN);
         ::setrlimit(RLIMIT_FSIZE, &small);
         auto written = write_file_atomic(target, big);
         ::setrlimit(RLIMIT_FSIZE, &old);
         ::signal(SIGXFSZ, old_signal);
         return written;
       },
       "write", std::errc::file_too_large, false},
      {"the flush", old_target,
       [&](const fs::path& target) {
         FlushStandIn failing(&failing_fsync);
         return write_file_atomic(target, big);
       },
       "fsync", std::errc::io_error, false},
      {"the rename onto a folder", [](const TempDir& dir) { write_text(dir / "settings.json" / "keep", "x"); },
       [&](const fs::path& target) { return write_file_atomic(target, big); }, "rename",
       std::errc::is_a_directory, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path target = dir / "settings.json";
    c.before(dir);
    auto written = c.write(target);
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error().op, c.op) << c.what << ": " << test::describe(written.error());
    EXPECT_EQ(written.error(), c.error) << c.what << ": " << test::describe(written.error());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "settings.tmp"))) << c.what;
    if (c.target_is_folder)
      EXPECT_EQ(read_text(target / "keep"), "x") << c.what;
    else
      EXPECT_EQ(read_text(target), "old") << c.what;
  }
}

TEST(WriteFileAtomic, ParentThatIsAFileFails) {
  TempDir dir;
  write_text(dir / "file", "x");
  auto written = write_file_atomic(dir / "file/settings.json", "y");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::not_a_directory);
  EXPECT_EQ(error_text(written.error()), "Not a directory");
}

// Runs fn as a user without privileges (a child process that gives up root when
// the test runs as root), so that file modes bind; answers what fn answered.
std::string unprivileged(const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return fn();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const std::string out = fn();
    if (::write(fds[1], out.data(), out.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

template <class Value>
std::string described(const std::expected<Value, OsError>& result) {
  return result ? std::string("succeeded") : test::describe(result.error());
}

// A failure names the operation and the path for the error output, while the
// page's text stays the bare system text.
TEST(OsErrorOfFiles, DescribeNamesTheOperationAndThePath) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  test::make_fifo(dir / "fifo");
  write_text(dir / "file", "x");
  fs::create_directory(dir / "read-only");
  fs::permissions(dir / "read-only", fs::perms(0555));
  const std::string base = dir.path().string();

  struct Case {
    const char* label;
    std::function<std::string()> run;
    std::string describe;
  };
  const Case cases[] = {
      {"read_file of a missing file", [&] { return described(read_file(dir / "missing")); },
       "open " + base + "/missing: No such file or directory"},
      {"read_file of a FIFO", [&] { return described(read_file(dir / "fifo")); },
       "open " + base + "/fifo: Invalid argument"},
      {"write_file_atomic into a read-only folder",
       [&] { return unprivileged([&] { return described(write_file_atomic(dir / "read-only/s.json", "{}")); }); },
       "open " + base + "/read-only/s.tmp: Permission denied"},
      {"create_dirs with a file in the way", [&] { return described(create_dirs(dir / "file/sub")); },
       "mkdir " + base + "/file/sub: Not a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.describe) << c.label;

  auto missing = read_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()), "No such file or directory");
}

// A writer killed at any moment leaves the target holding exactly the old or the
// new content, never a mix or a truncation.
TEST(WriteFileAtomic, KilledWriterNeverLeavesAHalfWrittenTarget) {
  TempDir dir;
  auto target = dir / "big.json";
  const std::size_t size = 6 * 1024 * 1024;
  const std::string contents[2] = {std::string(size, 'a') + "end-a",
                                   std::string(size + 4096, 'b') + "end-b"};
  ASSERT_TRUE(write_file_atomic(target, contents[0]));

  // How long one write takes here, to spread the kills over it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_file_atomic(target, contents[1]));
  auto one_write = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(12345);
  std::uniform_int_distribution<long> delay(0, std::max<long>(1000, one_write.count() * 3 / 2));

  int current = 1;
  int completed = 0;
  for (int round = 0; round < 30; ++round) {
    int next = 1 - current;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto done = write_file_atomic(target, contents[next]);
      _exit(done ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::string now = read_text(target);
    if (finished) {
      ++completed;
      ASSERT_EQ(now, contents[next]) << "round " << round;
      current = next;
    } else {
      ASSERT_TRUE(now == contents[0] || now == contents[1])
          << "round " << round << ": target holds " << now.size() << " bytes";
      current = now == contents[0] ? 0 : 1;
    }
  }
  RecordProperty("completed_writes", completed);
}

// Two processes replacing one file at once (two launchers saving one settings
// file): no write fails, and a reader always finds one writer's whole content.
// On a busy machine one turn (a write and its fsync) can outlast the writer
// lock's patience, which is the bounded answer meant for that case, not this
// test's fault: here each writer waits for its turn as long as it takes.
TEST(WriteFileAtomic, WritersInTwoProcessesTakeTurns) {
  TempDir dir;
  const auto target = dir / "settings.json";
  const std::string contents[2] = {std::string(256 * 1024, 'a') + "end-a",
                                   std::string(128 * 1024, 'b') + "end-b"};
  ASSERT_TRUE(write_file_atomic(target, contents[0]));

  constexpr int kWrites = 150;
  pid_t writers[2];
  for (int i = 0; i < 2; ++i) {
    writers[i] = ::fork();
    ASSERT_GE(writers[i], 0);
    if (writers[i] == 0) {
      int failed = 0;
      for (int n = 0; n < kWrites; ++n) {
        auto turn = take_writer_lock(target, std::chrono::minutes(10));
        if (!turn || !write_file_atomic(target, contents[i], *turn)) ++failed;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  int status[2] = {0, 0};
  bool ended[2] = {false, false};
  int looks = 0;
  int bad_looks = 0;
  while (!ended[0] || !ended[1]) {
    auto now = read_file(target);
    ++looks;
    if (!now || (*now != contents[0] && *now != contents[1])) ++bad_looks;
    for (int i = 0; i < 2; ++i)
      if (!ended[i]) ended[i] = ::waitpid(writers[i], &status[i], WNOHANG) == writers[i];
  }
  EXPECT_EQ(bad_looks, 0) << "of " << looks << " looks";
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0) << "a write of writer " << i << " failed";
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
  EXPECT_TRUE(fs::is_regular_file(dir / "settings.lock"));
}

// What read_file would refuse is never written, so a file the launcher wrote is
// always one it can read back; the old file stays as it was.
TEST(WriteFileAtomic, NothingPastTheReadLimitIsWritten) {
  TempDir dir;
  const auto target = dir / "clientsettings.json";
  write_text(target, "old");
  auto refused = write_file_atomic(target, std::string(kReadLimit + 1, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_too_large);
  EXPECT_EQ(error_text(refused.error()), "File too large");
  EXPECT_EQ(read_text(target), "old");
  EXPECT_FALSE(fs::exists(dir / "clientsettings.tmp"));

  const std::string largest(kReadLimit, 'y');
  ASSERT_TRUE(write_file_atomic(target, largest));
  auto back = read_file(target);
  ASSERT_TRUE(back) << test::describe(back.error());
  EXPECT_TRUE(*back == largest);
}

// While another process holds the writer lock (a second launcher stopped in the
// middle of a save), a write waits for it only a short while, then fails with a
// text that names the lock file; the target is untouched, and the next write
// after the other turn ends goes through.
TEST(WriterLock, HeldElsewhereFailsWithinItsPatienceNamingTheLockFile) {
  TempDir dir;
  const auto target = dir / "settings.json";
  write_text(target, "old");
  test::LockHolder other(dir / "settings.lock");
  ASSERT_TRUE(other.holding());

  const auto started = std::chrono::steady_clock::now();
  auto turn = take_writer_lock(target, std::chrono::milliseconds(200));
  ASSERT_FALSE(turn);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  const std::string text = error_text(turn.error());
  EXPECT_NE(text.find("«" + (dir / "settings.lock").string() + "»"), std::string::npos) << text;
  EXPECT_NE(text.find("другой лаунчер"), std::string::npos) << text;

  auto written = write_file_atomic(target, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(error_text(written.error()), text);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));

  other.release();
  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(read_text(target), "new");
}

// Writers of one process take their turns however long one of them takes (a
// slow disk): the patience is for another process, so none of them fails, and
// none gets past the writer whose flush still waits.
TEST(WriterLock, WritersOfOneProcessWaitForEachOtherWithoutLimit) {
  TempDir dir;
  const auto target = dir / "settings.json";
  constexpr std::size_t kWriters = 6;
  std::vector<std::expected<void, OsError>> results(kWriters);
  {
    test::SlowDisk disk;
    std::vector<std::thread> writers;
    for (std::size_t i = 0; i < kWriters; ++i)
      writers.emplace_back([&, i] { results[i] = write_file_atomic(target, "writer " + std::to_string(i)); });
    ASSERT_TRUE(disk.wait_for_flushes(1, std::chrono::seconds(30)));
    // The first flush takes well past the patience; the others wait meanwhile.
    const auto held_until = std::chrono::steady_clock::now() + kWriterLockPatience + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < held_until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(disk.flushes(), 1);
    disk.open();
    for (auto& writer : writers) writer.join();
  }
  for (std::size_t i = 0; i < kWriters; ++i)
    EXPECT_TRUE(results[i]) << "writer " << i << ": " << test::describe(results[i].error());
  EXPECT_TRUE(read_text(target).starts_with("writer ")) << read_text(target);
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
}

// A lock file that cannot be opened for writing still locks (a lock needs only an
// open descriptor); one that cannot be opened at all lets the write go ahead
// without it. Either way the save works, and the stray file stays as it was.
TEST(WriterLock, StrayLockFilesNeverStopAWrite) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock, const fs::path& folder)> make;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
      {"a link to a file",
       [](const fs::path& lock, const fs::path& folder) {
         write_text(folder / "elsewhere", "x");
         fs::create_symlink(folder / "elsewhere", lock);
       }},
      {"a dangling link",
       [](const fs::path& lock, const fs::path& folder) { fs::create_symlink(folder / "gone", lock); }},
      {"a file of root's, 0644",
       [](const fs::path& lock, const fs::path&) {
         write_text(lock, "");
         fs::permissions(lock, fs::perms(0644));
         if (::geteuid() == 0 && ::chown(lock.c_str(), 0, 0) != 0) ADD_FAILURE() << "chown";
       }},
      {"the player's own file, 0400",
       [](const fs::path& lock, const fs::path&) {
         write_text(lock, "");
         fs::permissions(lock, fs::perms(0400));
         if (::geteuid() == 0 && ::chown(lock.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
       }},
      {"a FIFO", [](const fs::path& lock, const fs::path&) { test::make_fifo(lock); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path folder = dir / "Corvane";
    fs::create_directory(folder);
    // The player (unprivileged below) owns the folder; the stray file is made first.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    c.make(folder / "settings.lock", folder);
    const auto answer = unprivileged([&] {
      auto written = write_file_atomic(folder / "settings.json", "new");
      return written ? read_text(folder / "settings.json") : test::describe(written.error());
    });
    EXPECT_EQ(answer, "new");
  }
}

// lock_path: one lock per path (spelled differently or not), and re-entrant.
TEST(LockPath, OneLockPerPathReentrantInOneThread) {
  TempDir dir;
  auto held = lock_path(dir / "a" / "settings.json");
  auto again = lock_path(dir / "a" / "." / "settings.json");  // same thread: no wait
  EXPECT_TRUE(again.owns_lock());

  // Another thread takes another path at once, then the same path spelled another
  // way only after this thread has let it go.
  std::promise<void> other_path_taken;
  std::atomic<bool> released{false}, taken_after_release{false};
  std::recursive_mutex* other_lock = nullptr;
  std::thread other([&] {
    { auto other_file = lock_path(dir / "b.json"); }
    other_path_taken.set_value();
    auto same = lock_path(dir / "a/../a/settings.json");
    taken_after_release = released.load();
    other_lock = same.mutex();
  });
  EXPECT_EQ(other_path_taken.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  released = true;
  again.unlock();
  held.unlock();
  other.join();
  EXPECT_TRUE(taken_after_release);
  EXPECT_EQ(other_lock, held.mutex());
}

}  // namespace
}  // namespace corvane
