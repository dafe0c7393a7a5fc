#include "core/writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "core/files.hpp"
#include "core/per_path.hpp"
#include "core/try.hpp"

namespace corvane {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct WriterLock::Turn {
  std::mutex mutex;
  std::condition_variable changed;
  bool taken = false;
  // The writer holding the turn waits for another process's flock.
  bool waiting_for_other_process = false;
};

namespace {

fs::path lock_file_of(const fs::path& target) {
  fs::path lock = target;
  lock.replace_extension("lock");
  return lock;
}

WriterLock::Turn& turn_of(const fs::path& lock) { return one_per_path<WriterLock::Turn>(lock); }

void note_waiting(WriterLock::Turn& turn, bool waiting) {
  {
    std::lock_guard guard(turn.mutex);
    turn.waiting_for_other_process = waiting;
  }
  turn.changed.notify_all();
}

// A lock needs only an open descriptor, so the file is opened for reading: a lock
// file left by another user (a run under sudo), made read-only, a folder or a
// link in its place all still lock. Never waits for a peer (a FIFO).
UniqueFd open_lock_file(const fs::path& path) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd{::open(path.c_str(), kFlags | O_CREAT | O_NOFOLLOW, 0600)};
  if (!fd) fd.reset(::open(path.c_str(), kFlags));
  return fd;
}

OsError held_elsewhere(const fs::path& lock) {
  OsError error{"flock", lock, EWOULDBLOCK};
  error.message = "Файл «" + lock.string() +
                  "» занят: другой лаунчер сейчас записывает эти настройки. Попробуйте ещё раз.";
  return error;
}

}  // namespace

WriterLock::WriterLock(WriterLock&& other) noexcept
    : turn_(std::exchange(other.turn_, nullptr)), fd_(std::move(other.fd_)) {}

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept {
  if (this != &other) {
    release();
    turn_ = std::exchange(other.turn_, nullptr);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

WriterLock::~WriterLock() { release(); }

void WriterLock::release() noexcept {
  // The flock goes first, so the next writer of this process never finds it
  // still held and counts that against its patience.
  fd_.reset();
  if (turn_ == nullptr) return;
  {
    std::lock_guard guard(turn_->mutex);
    turn_->taken = false;
    turn_->waiting_for_other_process = false;
  }
  turn_->changed.notify_all();
  turn_ = nullptr;
}

bool held_by_another_process(const OsError& error) {
  return error.op == "flock" && error.code == EWOULDBLOCK;
}

std::expected<WriterLock, OsError> take_writer_lock(const fs::path& target,
                                                    std::chrono::milliseconds patience) {
  if (target.has_parent_path() && !target.parent_path().empty())
    CORVANE_TRY(create_dirs(target.parent_path()));
  const fs::path lock = lock_file_of(target);
  WriterLock::Turn& turn = turn_of(lock);

  // The queue of this process. Only the time during which the writer ahead
  // waits for another process counts.
  Clock::duration counted{};
  {
    std::unique_lock guard(turn.mutex);
    auto last = Clock::now();
    while (turn.taken) {
      const bool other = turn.waiting_for_other_process;
      if (other) {
        if (counted >= patience) return std::unexpected(held_elsewhere(lock));
        turn.changed.wait_for(guard, patience - counted);
      } else {
        turn.changed.wait(guard);
      }
      const auto now = Clock::now();
      if (other) counted += now - last;
      last = now;
    }
    turn.taken = true;
  }
  // From here on the turn is given back on every return but a success.
  WriterLock held(turn, open_lock_file(lock));
  if (!held.fd_) return held;

  const auto deadline = Clock::now() + std::max<Clock::duration>(patience - counted, Clock::duration{});
  auto pause = std::chrono::milliseconds{5};
  bool waiting = false;
  for (;;) {
    if (::flock(held.fd_.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      // ENOLCK, EOPNOTSUPP, ENOSYS, ...: this file system cannot lock.
      held.fd_.reset();
      break;
    }
    // No writer of this process holds it: another process does.
    if (!waiting) {
      waiting = true;
      note_waiting(turn, true);
    }
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(held_elsewhere(lock));
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{100});
  }
  if (waiting) note_waiting(turn, false);
  return held;
}

}  // namespace corvane
