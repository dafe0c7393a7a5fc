#pragma once
// The turn of one writer of a file among every writer of it: threads of this
// process queue for the file's turn, and processes (two launchers on one home
// folder) take turns on an exclusive flock on "<stem>.lock" beside it.

#include <chrono>
#include <expected>
#include <filesystem>

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

namespace corvane {

// Held while it lives: the file's turn within this process, and the flock on its
// lock file. Where the flock cannot be had at all (no lock service, a lock file
// that cannot be opened) only the turn within this process is held: the flock
// guards against a second launcher and is no condition of writing, so the write
// goes ahead without it.
class WriterLock {
 public:
  struct Turn;  // the file's queue within this process

  WriterLock(WriterLock&& other) noexcept;
  WriterLock& operator=(WriterLock&& other) noexcept;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock();

 private:
  friend std::expected<WriterLock, OsError> take_writer_lock(const std::filesystem::path&,
                                                             std::chrono::milliseconds);
  WriterLock(Turn& turn, UniqueFd fd) : turn_(&turn), fd_(std::move(fd)) {}
  void release() noexcept;

  Turn* turn_ = nullptr;
  UniqueFd fd_;
};

// How long a writer waits while another process holds the file's lock.
inline constexpr std::chrono::milliseconds kWriterLockPatience{3000};

// Takes the writer lock of the target, creating the target's folder and the lock
// file (0600) when missing. Writers of this process take their turns without a
// time limit on one another (one of them may wait on a slow disk); only time
// during which another process holds the lock counts against `patience`, the
// wait in the queue behind a writer of this process that waits for it included.
// Once that has passed, fails with a text that names the lock file. Every other
// obstacle to the flock gives a lock that holds only the turn in this process.
// Blocks the calling thread: command bodies call it from a blocking job.
std::expected<WriterLock, OsError> take_writer_lock(
    const std::filesystem::path& target, std::chrono::milliseconds patience = kWriterLockPatience);

// The failure take_writer_lock answers when another process held the lock for
// all its patience (and no other failure).
bool held_by_another_process(const OsError& error);

}  // namespace corvane
