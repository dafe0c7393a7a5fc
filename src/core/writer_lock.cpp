#include "core/writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/files.hpp"
#include "core/try.hpp"

namespace corvane {

namespace fs = std::filesystem;

fs::path writer_lock_path(const fs::path& target) {
  fs::path lock = target;
  lock.replace_extension("lock");
  return lock;
}

namespace {

// A lock needs only an open descriptor, so the file is opened for reading: a lock
// file left by another user (a run under sudo), made read-only, a folder or a
// link in its place all still lock. Never waits for a peer (a FIFO).
UniqueFd open_lock_file(const fs::path& path) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd{::open(path.c_str(), kFlags | O_CREAT | O_NOFOLLOW, 0600)};
  if (!fd) fd.reset(::open(path.c_str(), kFlags));
  return fd;
}

std::string held_elsewhere_text(const fs::path& lock) {
  return "Файл «" + lock.string() +
         "» занят: другой лаунчер сейчас записывает эти настройки. Попробуйте ещё раз.";
}

}  // namespace

std::expected<WriterLock, OsError> take_writer_lock(const fs::path& target,
                                                    std::chrono::milliseconds patience) {
  if (target.has_parent_path() && !target.parent_path().empty())
    CORVANE_TRY(create_dirs(target.parent_path()));
  const fs::path lock = writer_lock_path(target);
  UniqueFd fd = open_lock_file(lock);
  if (!fd) return WriterLock{};

  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds{5};
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return WriterLock{std::move(fd)};
    if (errno == EINTR) continue;
    // ENOLCK, EOPNOTSUPP, ENOSYS, ...: this file system cannot lock.
    if (errno != EWOULDBLOCK) return WriterLock{};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      OsError error{"flock", lock, EWOULDBLOCK};
      error.message = held_elsewhere_text(lock);
      return std::unexpected(std::move(error));
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{100});
  }
}

}  // namespace corvane
