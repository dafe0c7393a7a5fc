#pragma once
// Another process holding a file's writer lock, as a second launcher stopped in
// the middle of a save would: a child that takes an exclusive flock on the file
// and keeps it until the holder is released or goes.

#include <sys/types.h>

#include <filesystem>

namespace corvane::test {

class LockHolder {
 public:
  // Returns once the child holds the lock (the test fails when it cannot).
  explicit LockHolder(const std::filesystem::path& lock_file);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool holding() const { return holding_; }
  // Ends the child's turn; waits for it to exit.
  void release();

 private:
  pid_t child_ = -1;
  int keep_ = -1;  // the child holds the lock while this pipe end stays open
  bool holding_ = false;
};

}  // namespace corvane::test
