#pragma once
// Runs one piece of work in a forked child process, whose peak memory starts
// afresh, so that what the work alone cost can be measured whatever ran before:
// its CPU time and its memory, neither of which depends on how busy the machine is.

#include <chrono>
#include <functional>
#include <string>

namespace corvane::test {

struct ChildRun {
  bool finished = false;  // the child ended by itself within the time limit
  std::string answer;     // the work's answer, or "exception: " and its text
  std::chrono::duration<double> cpu{};  // CPU time of the work (user and system)
  long peak_growth_kib = 0;  // growth of the child's peak resident memory
};

// The work must not rely on other threads of the test process (they do not exist
// in the child). A child still running after `limit` is ended by its alarm: that
// bound is only for work that hangs, so keep it far above what the work costs.
ChildRun run_in_child(const std::function<std::string()>& work,
                      std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace corvane::test
