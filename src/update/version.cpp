/*
 * Reads semantic versions strictly and ranks them. parse_semver peels the text from the right:
 * build metadata after the first '+' is checked and dropped, the pre-release after the first '-'
 * of the rest is kept as identifiers, and what is left must be exactly three numbers. compare
 * orders by the three numbers and, when they tie, by the pre-release identifiers.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace corvane::update {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits without a leading zero, fitting 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // '07' is refused and '0' alone is kept; is_digits runs first, so from_chars never meets a sign
  // or a space.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A value above 2^64-1 makes from_chars fail with result_out_of_range, and the part is refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Every dot starts a new part, so empty text or doubled dots give empty parts, which is_identifier
// refuses: "1..2" splits into "1", "", "2".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string_view strip_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  // The '+' is split off before the dash is searched for, so a '-' in the build, as in
  // "1.2.3+build-7", is not read as a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split_dots(text.substr(plus + 1)))
      if (!is_identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // Later dashes belong to the pre-release identifiers: "1.0.0-rc-1" has the single identifier
  // "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    has_pre = true;
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre)
    for (auto part : split_dots(pre)) {
      if (!is_identifier(part)) return std::nullopt;
      // An all-digit identifier with a leading zero such as "01" is refused; "x01" passes because
      // it is not all digits.
      if (is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
      v.pre.emplace_back(part);
    }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    if (x == y) continue;
    bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Numbers without leading zeros: the longer is the larger.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      // Equal-length digit strings compare as text, and that matches numeric order: "2" against
      // "10" is settled by length, "12" against "19" by bytes.
      return x < y ? -1 : 1;
    }
    if (xn != yn) return xn ? -1 : 1;  // numeric identifiers rank lower
    // Non-numeric identifiers compare byte by byte, so uppercase sorts first: "Beta" ranks below
    // "alpha".
    return x < y ? -1 : 1;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  // All shared identifiers are equal here, so the longer list ranks higher: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace corvane::update
