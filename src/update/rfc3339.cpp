/*
 * Checks that a text is an RFC 3339 date-time by reading it once from left to right. Reader holds
 * the text and a position that moves only when a digit run or an expected character matches.
 * check_rfc3339 calls it in the fixed order of the grammar and checks each field's range as soon
 * as the field is read. The day is bounded by days_in_month of the year and month already read.
 * The first problem found ends the check with its message.
 */
#include "update/rfc3339.hpp"

#include "core/calendar.hpp"
#include "core/try.hpp"

namespace corvane::update {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `width` digits.
  std::expected<int, std::string> digits(std::size_t width, std::string_view what) {
    // pos_ never passes the end, so this subtraction cannot wrap; fewer than `width` characters
    // left is reported as the end of input even if they are not digits.
    if (text_.size() - pos_ < width) return std::unexpected("premature end of input");
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::unexpected("invalid " + std::string(what));
      value = value * 10 + (c - '0');
    }
    pos_ += width;
    return value;
  }

  bool eat(char c, bool ignore_case = false) {
    if (pos_ >= text_.size()) return false;
    char got = text_[pos_];
    // Only lowercase letters are folded, so callers pass the uppercase form and 't' then matches
    // 'T'.
    if (ignore_case && got >= 'a' && got <= 'z') got = static_cast<char>(got - 'a' + 'A');
    if (got != c) return false;
    ++pos_;
    return true;
  }

  bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  bool done() const { return pos_ == text_.size(); }
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Running out of text and a wrong character get different messages: "2026-12" ends too early,
// while "2026x12" expects '-'.
std::expected<void, std::string> expect(Reader& r, char c, bool ignore_case = false) {
  if (r.done()) return std::unexpected("premature end of input");
  if (!r.eat(c, ignore_case)) return std::unexpected(std::string("expected '") + c + "'");
  return {};
}

}  // namespace

std::expected<void, std::string> check_rfc3339(std::string_view text) {
  Reader r(text);
  auto year = CORVANE_TRY(r.digits(4, "year"));
  CORVANE_TRY(expect(r, '-'));
  auto month = CORVANE_TRY(r.digits(2, "month"));
  if (month < 1 || month > 12) return std::unexpected("month out of range");
  CORVANE_TRY(expect(r, '-'));
  auto day = CORVANE_TRY(r.digits(2, "day"));
  if (day < 1 || day > days_in_month(year, month)) return std::unexpected("day out of range");
  CORVANE_TRY(expect(r, 'T', true));
  auto hour = CORVANE_TRY(r.digits(2, "hour"));
  CORVANE_TRY(expect(r, ':'));
  auto minute = CORVANE_TRY(r.digits(2, "minute"));
  CORVANE_TRY(expect(r, ':'));
  auto second = CORVANE_TRY(r.digits(2, "second"));
  // 60 is a leap second.
  if (hour > 23 || minute > 59 || second > 60) return std::unexpected("time out of range");
  // The fraction is optional, but a dot needs at least one digit after it; any number of digits is
  // taken and their value is dropped.
  if (r.eat('.')) {
    if (!r.at_digit()) return std::unexpected("invalid fraction of a second");
    while (r.at_digit()) r.skip();
  }
  // Checked first so that a text ending right after the seconds or fraction reports the end of
  // input rather than an invalid offset.
  if (r.done()) return std::unexpected("premature end of input");
  if (!r.eat('Z', true)) {
    // eat leaves the position where it was on a mismatch, so '-' is tried at the same place once
    // '+' has failed.
    if (!r.eat('+') && !r.eat('-')) return std::unexpected("invalid offset");
    auto oh = CORVANE_TRY(r.digits(2, "offset hour"));
    CORVANE_TRY(expect(r, ':'));
    auto om = CORVANE_TRY(r.digits(2, "offset minute"));
    if (oh > 23 || om > 59) return std::unexpected("offset out of range");
  }
  if (!r.done()) return std::unexpected("trailing input");
  return {};
}

}  // namespace corvane::update
