#pragma once
// CPU time of the whole process (every thread, user and system): what a piece of
// work costs, however busy the machine is and however long it waited for a core.

#include <time.h>

#include <chrono>

namespace corvane::test {

inline std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace corvane::test
