#pragma once

#include <atomic>

namespace corvane {

// Clears a busy flag when released, or at the latest when destroyed, so every
// way out of a command lets the next one run.
class BusyRelease {
 public:
  explicit BusyRelease(std::atomic<bool>& flag) : flag_(&flag) {}
  ~BusyRelease() { release(); }
  BusyRelease(const BusyRelease&) = delete;
  BusyRelease& operator=(const BusyRelease&) = delete;
  void release() {
    if (flag_ != nullptr) flag_->store(false);
    flag_ = nullptr;
  }

 private:
  std::atomic<bool>* flag_;
};

}  // namespace corvane
