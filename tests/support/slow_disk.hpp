#pragma once
// A disk whose flushes wait until the test lets them go (a USB stick, a busy disk
// while the game loads): every fsync of write_file_atomic waits at a gate. One
// at a time in a process.

#include <chrono>

namespace corvane::test {

class SlowDisk {
 public:
  SlowDisk();   // the gate starts closed
  ~SlowDisk();  // opens the gate; flushes are plain fsync again
  SlowDisk(const SlowDisk&) = delete;
  SlowDisk& operator=(const SlowDisk&) = delete;

  // Waits until `count` flushes in all have reached the gate; false on time-out.
  bool wait_for_flushes(int count, std::chrono::milliseconds timeout);
  // Flushes that have reached the gate so far.
  int flushes() const;
  // Lets every flush through, those waiting and those to come.
  void open();
};

}  // namespace corvane::test
