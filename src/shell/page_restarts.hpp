#pragma once
// How often a view's page process may end before the shell stops loading the
// page again: a page whose process ends on every load (a crash it always meets,
// a limit it reaches at once) would otherwise be started again without end.

#include <chrono>
#include <deque>
#include <string>

namespace corvane {

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMostEnds = 3;
  static constexpr std::chrono::seconds kSpan{60};

  // Records an end of the page's process at `at` (never earlier than the one
  // before): true when the page may be loaded again, false when this is the
  // third end within a minute.
  bool note_end(Clock::time_point at);

 private:
  std::deque<Clock::time_point> ends_;
};

// "`ends` times within `span`" in Russian words, as the failure page says it:
// "трижды за минуту", "дважды за 90 секунд".
std::string ends_within_words(int ends, std::chrono::seconds span);

}  // namespace corvane
