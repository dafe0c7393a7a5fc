/*
 * Forks a child that takes an exclusive flock on a file, reports over one pipe whether it
 * succeeded, then blocks reading a second pipe. Closing the parent's end of that pipe lets the
 * child exit, which drops the lock.
 */
#include "support/lock_holder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace corvane::test {

LockHolder::LockHolder(const std::filesystem::path& lock_file) {
  int ready[2];
  int keep[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(keep, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  child_ = ::fork();
  if (child_ == 0) {
    // Only async-signal-safe calls after a fork of a threaded process.
    ::close(ready[0]);
    ::close(keep[1]);
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
    (void)::write(ready[1], &ok, 1);
    char byte;
    // read returns 0 only once every write end is closed. The child closed its own, and O_CLOEXEC
    // keeps exec'd processes from holding one.
    while (::read(keep[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(keep[0]);
  keep_ = keep[1];
  char ok = 0;
  // child_ < 0 means fork failed. The child writes 0 when open or flock fails.
  if (child_ < 0 || ::read(ready[0], &ok, 1) != 1 || ok != 1)
    ADD_FAILURE() << "no second process holds " << lock_file;
  else
    holding_ = true;
  ::close(ready[0]);
}

void LockHolder::release() {
  if (keep_ >= 0) ::close(keep_);
  keep_ = -1;
  if (child_ > 0) {
    int status = 0;
    ::waitpid(child_, &status, 0);
  }
  child_ = -1;
  holding_ = false;
}

LockHolder::~LockHolder() { release(); }

}  // namespace corvane::test
