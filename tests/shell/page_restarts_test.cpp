#include "shell/page_restarts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(PageRestarts, TheThirdEndWithinAMinuteStopsTheReloads) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> ends;  // since the first load
    std::vector<bool> reload;                      // the answer to each end
  };
  const Case cases[] = {
      {"three at once", {0ms, 0ms, 0ms}, {true, true, false}},
      {"the third just inside the minute", {0ms, 30s, 59'999ms}, {true, true, false}},
      {"the first a minute before the third", {0ms, 30s, 60s}, {true, true, true}},
      {"spread over hours", {0ms, 50s, 100s, 150s, 200s, 3h}, {true, true, true, true, true, true}},
      // Ends that had already counted stay counted: the fourth end here has
      // two others within its minute.
      {"a burst after a pause", {0ms, 2min, 2min + 1s, 2min + 2s}, {true, true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageRestarts restarts;
    const auto start = PageRestarts::Clock::now();
    std::vector<bool> answers;
    for (auto at : c.ends) answers.push_back(restarts.note_end(start + at));
    EXPECT_EQ(answers, c.reload);
  }
}

// What the failure page says follows the limits that decide when it is shown.
TEST(PageRestarts, HowOftenInWords) {
  struct Case {
    int ends;
    std::chrono::seconds span;
    const char* words;
  };
  const Case cases[] = {
      {PageRestarts::kMostEnds, PageRestarts::kSpan, "трижды за минуту"},
      {1, 60s, "один раз за минуту"},
      {2, 2min, "дважды за 2 минуты"},
      {4, 5min, "четырежды за 5 минут"},
      {5, 21min, "5 раз за 21 минуту"},
      {22, 11min, "22 раза за 11 минут"},
      {3, 1s, "трижды за секунду"},
      {3, 90s, "трижды за 90 секунд"},
      {3, 42s, "трижды за 42 секунды"},
      {3, 112s, "трижды за 112 секунд"},
  };
  for (const Case& c : cases) EXPECT_EQ(ends_within_words(c.ends, c.span), c.words) << c.ends << " " << c.span.count();
}

}  // namespace
}  // namespace corvane
