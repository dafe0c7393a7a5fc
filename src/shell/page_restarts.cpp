/*
 * Keeps the times of a view's recent page process ends in a sliding window to decide whether the
 * page may be loaded again, and words those limits in Russian for the failure text.
 */
#include "shell/page_restarts.hpp"

namespace corvane {

namespace {

// The form of a Russian noun after the number n: one, few, many
// ("минуту", "минуты", "минут").
const char* counted(long long n, const char* one, const char* few, const char* many) {
  const long long tens = n % 100;
  const long long units = n % 10;
  // Russian plural chosen by the last two digits: 21 gives one, 23 gives few, and 12 and 25 give
  // many.
  if (units == 1 && tens != 11) return one;
  if (units >= 2 && units <= 4 && (tens < 12 || tens > 14)) return few;
  return many;
}

std::string times_words(int ends) {
  switch (ends) {
    case 1: return "один раз";
    case 2: return "дважды";
    case 3: return "трижды";
    case 4: return "четырежды";
    default: return std::to_string(ends) + " " + counted(ends, "раз", "раза", "раз");
  }
}

std::string span_words(std::chrono::seconds span) {
  const long long seconds = span.count();
  // Whole minutes are named in minutes: 60 gives "за минуту", while 90 falls through to seconds.
  if (seconds % 60 == 0 && seconds > 0) {
    const long long minutes = seconds / 60;
    if (minutes == 1) return "за минуту";
    return "за " + std::to_string(minutes) + " " + counted(minutes, "минуту", "минуты", "минут");
  }
  if (seconds == 1) return "за секунду";
  return "за " + std::to_string(seconds) + " " + counted(seconds, "секунду", "секунды", "секунд");
}

}  // namespace

bool PageRestarts::note_end(Clock::time_point at) {
  while (!ends_.empty() && at - ends_.front() >= kSpan) ends_.pop_front();
  ends_.push_back(at);
  return ends_.size() < static_cast<std::size_t>(kMostEnds);
}

std::string ends_within_words(int ends, std::chrono::seconds span) {
  return times_words(ends) + " " + span_words(span);
}

}  // namespace corvane
