#pragma once
// The turn of one writer of a file among every process that writes it (two
// launchers on one home folder): an exclusive flock on "<stem>.lock" beside it.

#include <chrono>
#include <expected>
#include <filesystem>

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

namespace corvane {

// Held while its descriptor is open. One that holds nothing stands for a place
// where the lock cannot be had at all (no lock service, a lock file that cannot
// be opened): the lock guards against a second launcher and is no condition of
// writing, so the write goes ahead without it.
class WriterLock {
 public:
  WriterLock() = default;
  explicit WriterLock(UniqueFd fd) : fd_(std::move(fd)) {}

  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

// How long a writer waits for another process's turn to end.
inline constexpr std::chrono::milliseconds kWriterLockPatience{3000};

// "<stem>.lock" beside the target.
std::filesystem::path writer_lock_path(const std::filesystem::path& target);

// Takes the writer lock of the target, creating the target's folder and the lock
// file (0600) when missing. Never waits without bound: while another process
// holds it, tries again until `patience` has passed and then fails with a text
// that names the lock file. Every other obstacle gives a lock that holds nothing.
std::expected<WriterLock, OsError> take_writer_lock(
    const std::filesystem::path& target, std::chrono::milliseconds patience = kWriterLockPatience);

}  // namespace corvane
