/*
 * Parses an HTTP-date. The text is trimmed, then tried against the three fixed layouts in turn:
 * IMF-fixdate, RFC 850 and asctime. Each layout reader fills a DateParts or fails at the first
 * misplaced byte. parse_http_date then checks the calendar ranges, turns the date into a day count
 * from 1970-01-01, and requires the named weekday to match that count before returning seconds
 * since the epoch.
 */
#include "core/http_date.hpp"

#include <array>

#include "core/calendar.hpp"
#include "core/text.hpp"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday",
                                                       "Wednesday", "Thursday", "Friday",
                                                       "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Fields as read from the text. A weekday of -1 or a month of 0 means the name was not found, and
// each layout reader rejects that.
struct DateParts {
  int weekday = -1;  // 0 = Sunday
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// Reads count bytes starting at at as a decimal number; nullopt when the span runs past the end or
// parse_decimal refuses it.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return std::nullopt;
  const auto value = parse_decimal(s.substr(at, count));
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// Index of the exact, case-sensitive match in names, or -1, so "sun" is not found.
template <std::size_t N>
int find_name(const std::array<std::string_view, N>& names, std::string_view s) {
  for (std::size_t k = 0; k < N; ++k)
    if (names[k] == s) return static_cast<int>(k);
  return -1;
}

// "HH:MM:SS" at s[at].
bool read_time(std::string_view s, std::size_t at, DateParts& d) {
  if (at + 8 > s.size() || s[at + 2] != ':' || s[at + 5] != ':') return false;
  auto h = digits(s, at, 2), m = digits(s, at + 3, 2), sec = digits(s, at + 6, 2);
  if (!h || !m || !sec) return false;
  d.hour = *h;
  d.minute = *m;
  d.second = *sec;
  return true;
}

// Sun, 06 Nov 1994 08:49:37 GMT
std::optional<DateParts> imf_fixdate(std::string_view s) {
  // Every separator sits at a fixed offset in the 29-byte form, so any extra or missing space
  // fails here.
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s.substr(25) != " GMT")
    return std::nullopt;
  DateParts d;
  d.weekday = find_name(kShortDays, s.substr(0, 3));
  d.month = find_name(kMonths, s.substr(8, 3)) + 1;
  auto day = digits(s, 5, 2), year = digits(s, 12, 4);
  if (d.weekday < 0 || d.month == 0 || !day || !year || !read_time(s, 17, d)) return std::nullopt;
  d.day = *day;
  d.year = *year;
  return d;
}

// Sunday, 06-Nov-94 08:49:37 GMT
std::optional<DateParts> rfc850_date(std::string_view s) {
  auto comma = s.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  DateParts d;
  d.weekday = find_name(kLongDays, s.substr(0, comma));
  // rest starts at the comma, so its offsets stay the same whatever the day name's length: ",
  // 06-Nov-94 08:49:37 GMT" is exactly 24 bytes.
  std::string_view rest = s.substr(comma);
  if (d.weekday < 0 || rest.size() != 24 || rest.substr(0, 2) != ", " || rest[4] != '-' ||
      rest[8] != '-' || rest[11] != ' ' || rest.substr(20) != " GMT")
    return std::nullopt;
  d.month = find_name(kMonths, rest.substr(5, 3)) + 1;
  auto day = digits(rest, 2, 2), year = digits(rest, 9, 2);
  if (d.month == 0 || !day || !year || !read_time(rest, 12, d)) return std::nullopt;
  d.day = *day;
  // Two-digit years 00 to 69 become 2000 to 2069 and 70 to 99 become 1970 to 1999, so "94" gives
  // 1994.
  d.year = *year < 70 ? 2000 + *year : 1900 + *year;
  return d;
}

// Sun Nov  6 08:49:37 1994
std::optional<DateParts> asctime_date(std::string_view s) {
  if (s.size() != 24 || s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[19] != ' ')
    return std::nullopt;
  DateParts d;
  d.weekday = find_name(kShortDays, s.substr(0, 3));
  d.month = find_name(kMonths, s.substr(4, 3)) + 1;
  // A blank at s[8] marks a one-digit day padded with a space, as in "Nov  6". Otherwise two
  // digits are read, so "06" is accepted too.
  std::optional<int> day = s[8] == ' ' ? digits(s, 9, 1) : digits(s, 8, 2);
  auto year = digits(s, 20, 4);
  if (d.weekday < 0 || d.month == 0 || !day || !year || !read_time(s, 11, d)) return std::nullopt;
  d.day = *day;
  d.year = *year;
  return d;
}

// Counts days in 400-year eras of 146097 days, with March as the first month of the year. For
// 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and the result is 584388 +
// 135080 - 719468 = 0.
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 +
                       static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  // Any byte of 0x80 or above fails the whole text, before trimming.
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) return std::nullopt;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::optional<DateParts> d = imf_fixdate(text);
  if (!d) d = rfc850_date(text);
  if (!d) d = asctime_date(text);
  if (!d) return std::nullopt;
  // The layout readers check only the shape, so values such as day 31 in November or hour 24 are
  // refused here, with the month's length taken from days_in_month.
  if (d->year < 1970 || d->year > 9999 || d->day < 1 || d->day > days_in_month(d->year, d->month) ||
      d->hour > 23 || d->minute > 59 || d->second > 59)
    return std::nullopt;
  std::int64_t days = days_from_civil(d->year, d->month, d->day);
  // Example: Sun, 06 Nov 1994 08:49:37 GMT is 9075 days, and (9075 + 4) % 7 = 0, which is Sunday.
  // The date passes and returns 784111777.
  if ((days + 4) % 7 != d->weekday) return std::nullopt;  // 1970-01-01 was a Thursday
  return days * 86'400 + d->hour * 3'600 + d->minute * 60 + d->second;
}

}  // namespace corvane
