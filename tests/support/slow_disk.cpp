/*
 * Installs a flush hook that counts each call at one process-wide gate and blocks it until the
 * gate opens. Tests wait for a number of arrivals, then open the gate.
 */
#include "support/slow_disk.hpp"

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "core/files.hpp"

namespace corvane::test {

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool open = false;
};

Gate& gate() {
  static Gate instance;
  return instance;
}

int gated_fsync(int fd) {
  Gate& g = gate();
  {
    std::unique_lock lock(g.mutex);
    ++g.arrived;
    g.changed.notify_all();
    // Counting and notifying before the wait lets wait_for_flushes see a flush that is already
    // blocked.
    g.changed.wait(lock, [&] { return g.open; });
  }
  return ::fsync(fd);
}

}  // namespace

SlowDisk::SlowDisk() {
  Gate& g = gate();
  {
    std::lock_guard lock(g.mutex);
    g.arrived = 0;
    g.open = false;
  }
  set_flush_for_testing(&gated_fsync);
}

SlowDisk::~SlowDisk() {
  // The gate opens before the hook is removed, so flushes still waiting finish with a real fsync.
  open();
  set_flush_for_testing(nullptr);
}

bool SlowDisk::wait_for_flushes(int count, std::chrono::milliseconds timeout) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  return g.changed.wait_for(lock, timeout, [&] { return g.arrived >= count; });
}

int SlowDisk::flushes() const {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  return g.arrived;
}

void SlowDisk::open() {
  Gate& g = gate();
  {
    std::lock_guard lock(g.mutex);
    g.open = true;
  }
  g.changed.notify_all();
}

}  // namespace corvane::test
