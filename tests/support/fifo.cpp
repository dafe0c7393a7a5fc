/*
 * Makes FIFOs and runs code under a time limit. When the code overruns, writers keep opening the
 * FIFO so that a reader blocked in open returns and the thread can end.
 */
#include "support/fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <stdexcept>

namespace corvane::test {

void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

bool returns_promptly(const std::filesystem::path& fifo, std::function<void()> fn,
                      std::chrono::milliseconds limit) {
  // The future from std::async blocks in its destructor, so returning early without the loop below
  // would still hang the test.
  auto done = std::async(std::launch::async, std::move(fn));
  if (done.wait_for(limit) == std::future_status::ready) {
    done.get();
    return true;
  }
  // Opening for writing without waiting succeeds once a reader waits in open.
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  done.get();
  return false;
}

}  // namespace corvane::test
