/*
 * Parses JSON5 text into an nlohmann::json value without recursion. Reader::read walks the text
 * once and keeps open arrays and objects on a vector of frames. Each finished value is folded into
 * the frame beneath it until one top-level value remains. Strings, keys, numbers and comments are
 * read by helpers that advance the shared cursor i_ and report failure through fail, which keeps
 * the first error text. read turns that text and the cursor's byte offset into the caller's
 * message.
 */
#include "core/json5.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace corvane {

namespace {

using nlohmann::json;

// The four line terminators JSON5 knows; a // comment ends at any of them.
bool is_line_terminator(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029;
}

// White space as JSON5 reads it: Unicode's, without U+0085, with the byte-order mark.
bool is_json5_space(char32_t c) { return (is_unicode_space(c) && c != 0x85) || c == 0xFEFF; }

// ASCII letters, $ and _, or any non-ASCII code point that ICU classes as a letter or a letter
// number.
bool is_identifier_start(char32_t c) {
  if (c == U'$' || c == U'_') return true;
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER: case U_LETTER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Adds ASCII digits, ZWNJ, ZWJ, and ICU's combining marks, decimal digits and connector
// punctuation to what may start a name.
bool is_identifier_part(char32_t c) {
  if (is_identifier_start(c)) return true;
  if (c < 0x80) return c >= U'0' && c <= U'9';
  if (c == 0x200C || c == 0x200D) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK: case U_COMBINING_SPACING_MARK: case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads one text. i_ and error_ are never reset, so each Reader serves a single read.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // The UTF-8 check comes first, so the decoding and byte-run copying below work on well-formed
  // sequences.
  std::expected<json, std::string> read() {
    if (!is_valid_utf8(s_)) return std::unexpected(std::string("the text is not UTF-8"));
    if (!skip_space()) return failure();

    // One open container; the stack's size is the current nesting depth.
    struct Frame {
      json value;
      std::string key;  // objects: the key whose value comes next
    };
    std::vector<Frame> stack;
    json done;

    for (;;) {
      // A value starts here.
      if (at_end()) return failure("a value");
      const char c = s_[i_];
      bool have_value = false;
      if (c == '{' || c == '[') {
        // The check comes before the push, so at most kJson5MaxDepth containers are open at once.
        // The next bracket fails with the cursor on it.
        if (stack.size() == kJson5MaxDepth) {
          fail("nesting deeper than " + std::to_string(kJson5MaxDepth) + " levels");
          return failure();
        }
        ++i_;
        stack.push_back(Frame{c == '{' ? json::object() : json::array(), {}});
        if (!skip_space()) return failure();
        // An empty container is finished at once. Otherwise an object reads its first key here,
        // and the loop goes round to read that key's value.
        if (peek() == (c == '{' ? '}' : ']')) {
          ++i_;
          done = std::move(stack.back().value);
          stack.pop_back();
          have_value = true;
        } else if (c == '{' && !read_member_key(stack.back().key)) {
          return failure();
        }
      } else {
        auto scalar = read_scalar();
        if (!scalar) return failure();
        done = std::move(*scalar);
        have_value = true;
      }

      // Fold finished values into their containers until a new value must start.
      while (have_value) {
        // The top-level value is complete, so only white space and comments may follow. For
        // example, "1 2" fails expecting the end of the text.
        if (stack.empty()) {
          if (!skip_space()) return failure();
          if (!at_end()) return failure("the end of the text");
          return done;
        }
        Frame& top = stack.back();
        const bool is_object = top.value.is_object();
        if (is_object)
          top.value[top.key] = std::move(done);  // a repeated key: the later value wins
        else
          top.value.push_back(std::move(done));
        if (!skip_space()) return failure();
        const char closer = is_object ? '}' : ']';
        // A closer may come right after a comma, which allows trailing commas. "[1,]" closes here,
        // while "[,]" fails when the loop tries to read a value at the comma.
        if (peek() == ',') {
          ++i_;
          if (!skip_space()) return failure();
          if (peek() != closer) {
            if (is_object && !read_member_key(top.key)) return failure();
            have_value = false;
            continue;
          }
        }
        // Reached with no comma, or after a trailing comma; either way only the closer may follow.
        // Closing makes the container the finished value for the next round.
        if (peek() != closer) return failure(is_object ? "',' or '}'" : "',' or ']'");
        ++i_;
        done = std::move(top.value);
        stack.pop_back();
      }
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  // A recorded error comes first, then "expected ..." from the caller, then a generic text. Each
  // is followed by the cursor's byte offset.
  std::unexpected<std::string> failure(std::string_view expected = {}) const {
    std::string text = error_.empty() ? "unexpected input" : error_;
    if (!expected.empty() && error_.empty()) text = "expected " + std::string(expected);
    return std::unexpected(text + " at byte " + std::to_string(i_));
  }

  // Keeps only the first error, so a later, vaguer failure from an outer caller does not hide the
  // precise cause.
  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // Skips white space and comments; false on an unterminated block comment.
  bool skip_space() {
    while (!at_end()) {
      const char c = s_[i_];
      // A line comment runs up to the next line terminator, multi-byte ones included, and leaves
      // the terminator for the next round.
      if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        i_ += 2;
        while (!at_end()) {
          const Utf8Char ch = decode_utf8(s_, i_);
          if (is_line_terminator(ch.code_point)) break;
          i_ += ch.length;
        }
        continue;
      }
      if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        const auto end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) return fail("unterminated comment");
        i_ = end + 2;
        continue;
      }
      // ASCII is tested byte by byte. Other bytes are decoded, so multi-byte spaces such as the
      // byte-order mark are skipped too.
      if (static_cast<unsigned char>(c) < 0x80) {
        if (!is_json5_space(static_cast<char32_t>(c))) return true;
        ++i_;
        continue;
      }
      const Utf8Char ch = decode_utf8(s_, i_);
      if (!is_json5_space(ch.code_point)) return true;
      i_ += ch.length;
    }
    return true;
  }

  // A key and the ':' after it.
  bool read_member_key(std::string& key) {
    // A quoted key follows string rules. Any other key must be an identifier, so a key such as 1
    // fails with "expected a key".
    const char c = peek();
    if (c == '"' || c == '\'') {
      auto text = read_string();
      if (!text) return false;
      key = std::move(*text);
    } else if (!read_identifier(key)) {
      return false;
    }
    if (!skip_space()) return false;
    if (peek() != ':') return fail("expected ':'");
    ++i_;
    return skip_space();
  }

  // Four hex digits after "\u".
  std::optional<char32_t> read_hex(std::size_t digits) {
    if (s_.size() - i_ < digits) return std::nullopt;
    char32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const int digit = hex_value(s_[i_ + k]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    i_ += digits;
    return value;
  }

  bool read_identifier(std::string& out) {
    out.clear();
    bool first = true;
    while (!at_end()) {
      char32_t cp = 0;
      std::size_t next = i_;
      if (s_[i_] == '\\') {
        if (i_ + 1 >= s_.size() || s_[i_ + 1] != 'u') return fail("bad escape in a key");
        i_ += 2;
        auto unit = read_hex(4);
        if (!unit) return fail("bad escape in a key");
        cp = *unit;
        next = i_;
        if (!(first ? is_identifier_start(cp) : is_identifier_part(cp)))
          return fail("bad escape in a key");
      } else {
        const Utf8Char ch = decode_utf8(s_, i_);
        cp = ch.code_point;
        next = i_ + ch.length;
        // The first character that cannot continue the name ends it, leaving the cursor on that
        // character, such as the ':' after a key.
        if (!(first ? is_identifier_start(cp) : is_identifier_part(cp))) break;
      }
      append_utf8(out, cp);
      i_ = next;
      first = false;
    }
    if (first) return fail("expected a key");
    return true;
  }

  std::optional<std::string> read_string() {
    // Called with the cursor on the opening quote. Only that same quote closes the string, so
    // 'a"b' holds a double quote.
    const char quote = s_[i_++];
    std::string out;
    for (;;) {
      if (at_end()) {
        fail("unterminated string");
        return std::nullopt;
      }
      const char c = s_[i_];
      if (c == quote) {
        ++i_;
        return out;
      }
      if (c == '\n' || c == '\r') {
        fail("line break in a string");
        return std::nullopt;
      }
      if (c != '\\') {
        // The text is valid UTF-8: copy the run up to the next quote, escape or
        // line break as it stands.
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] != quote && s_[i_] != '\\' && s_[i_] != '\n' &&
               s_[i_] != '\r')
          ++i_;
        out.append(s_, start, i_ - start);
        continue;
      }
      ++i_;
      if (at_end()) continue;  // reported as unterminated
      if (!read_escape(out)) return std::nullopt;
    }
  }

  bool read_escape(std::string& out) {
    const char e = s_[i_];
    switch (e) {
      case '\'': case '"': case '\\': out += e; ++i_; return true;
      case 'b': out += '\b'; ++i_; return true;
      case 'f': out += '\f'; ++i_; return true;
      case 'n': out += '\n'; ++i_; return true;
      case 'r':
        out += '\r'; ++i_; return true;
      case 't': out += '\t'; ++i_; return true;
      case 'v': out += '\v'; ++i_; return true;
      // \0 stands for NUL only when no digit follows. "\01" is refused, and so are \1 to \9
      // further down.
      case '0':
        ++i_;
        if (is_digit(peek())) return fail("bad escape");
        out += '\0';
        return true;
      case 'x': {
        ++i_;
        auto value = read_hex(2);
        if (!value) return fail("bad escape");
        append_utf8(out, *value);
        return true;
      }
      case 'u': {
        ++i_;
        auto unit = read_hex(4);
        if (!unit) return fail("bad escape");
        char32_t cp = *unit;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate pairs only with an escaped low one right after it.
          const std::size_t save = i_;
          std::optional<char32_t> low;
          if (s_.size() - i_ >= 2 && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
            i_ += 2;
            low = read_hex(4);
          }
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          } else {
            // A lone high surrogate becomes U+FFFD, and the cursor goes back so whatever followed
            // it, even another escape, is read afresh.
            i_ = save;
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        append_utf8(out, cp);
        return true;
      }
      default:
        break;
    }
    if (is_digit(e)) return fail("bad escape");
    const Utf8Char ch = decode_utf8(s_, i_);
    if (is_line_terminator(ch.code_point)) {
      // A line continuation: the escaped line break is dropped (CR LF as one).
      i_ += ch.length;
      if (ch.code_point == U'\r' && peek() == '\n') ++i_;
      return true;
    }
    // Any other escaped character stands for itself, its whole UTF-8 sequence included, so "\a"
    // gives "a".
    out.append(s_, i_, ch.length);
    i_ += ch.length;
    return true;
  }

  bool take_word(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  std::optional<json> read_scalar() {
    const char c = peek();
    if (c == '"' || c == '\'') {
      auto text = read_string();
      if (!text) return std::nullopt;
      return json(std::move(*text));
    }
    if (take_word("null")) return json(nullptr);
    if (take_word("true")) return json(true);
    if (take_word("false")) return json(false);
    // Only the first byte is checked here; read_number decides the rest, so "Inf" fails there as a
    // bad number.
    if (c == '+' || c == '-' || c == '.' || is_digit(c) || c == 'I' || c == 'N')
      return read_number();
    fail("expected a value");
    return std::nullopt;
  }

  std::optional<json> read_number() {
    bool negative = false;
    // One sign is allowed before Infinity, NaN, hex or decimal alike; NaN ignores it. "+-1" fails
    // in read_decimal because no digit follows the sign.
    if (peek() == '+' || peek() == '-') negative = s_[i_++] == '-';
    std::optional<json> value;
    if (take_word("Infinity")) {
      value = json(negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity());
    } else if (take_word("NaN")) {
      value = json(std::numeric_limits<double>::quiet_NaN());
    } else if (peek() == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      i_ += 2;
      value = read_hex_number(negative);
    } else {
      value = read_decimal(negative);
    }
    if (!value) return std::nullopt;
    // A number may not run straight into a name or a digit.
    if (!at_end()) {
      const Utf8Char ch = decode_utf8(s_, i_);
      // Rejects text such as "1a" or "Infinity5", where a number runs straight into a name or a
      // digit.
      if (is_identifier_start(ch.code_point) || is_digit(s_[i_])) {
        fail("bad number");
        return std::nullopt;
      }
    }
    return value;
  }

  // Keeps an exact 64-bit value while it fits, with a double alongside. Once a digit would shift
  // bits out, fits turns false and the double is used. Sixteen F digits stay exact; a seventeenth
  // significant digit does not.
  std::optional<json> read_hex_number(bool negative) {
    const std::size_t start = i_;
    double wide = 0;
    std::uint64_t exact = 0;
    bool fits = true;
    while (!at_end() && hex_value(s_[i_]) >= 0) {
      const auto digit = static_cast<unsigned>(hex_value(s_[i_]));
      wide = wide * 16 + digit;
      if (exact > (std::numeric_limits<std::uint64_t>::max() >> 4)) fits = false;
      exact = (exact << 4) | digit;
      ++i_;
    }
    if (i_ == start) {
      fail("bad number");
      return std::nullopt;
    }
    // A negative exact value becomes int64 only up to 2^63-1, so -0x8000000000000000 comes out as
    // a double.
    if (fits && !negative) return json(exact);
    if (fits && exact <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return json(-static_cast<std::int64_t>(exact));
    return json(negative ? -wide : wide);
  }

  std::optional<json> read_decimal(bool negative) {
    const std::size_t start = i_;
    bool integral = true;
    std::size_t int_digits = 0;
    while (is_digit(peek())) {
      ++i_;
      ++int_digits;
    }
    // A leading zero may not be followed by more digits: "0.5" passes and "05" fails.
    if (int_digits > 1 && s_[start] == '0') {
      fail("bad number");
      return std::nullopt;
    }
    std::size_t frac_digits = 0;
    if (peek() == '.') {
      integral = false;
      ++i_;
      while (is_digit(peek())) {
        ++i_;
        ++frac_digits;
      }
    }
    // A point alone is refused, but "5." and ".5" are both numbers.
    if (int_digits == 0 && frac_digits == 0) {
      fail("bad number");
      return std::nullopt;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!is_digit(peek())) {
        fail("bad number");
        return std::nullopt;
      }
      while (is_digit(peek())) ++i_;
    }
    const std::string_view digits = s_.substr(start, i_ - start);
    // Integral text first tries int64. A value past its range, such as 9223372036854775808, falls
    // through to the double path.
    if (integral) {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec == std::errc() && end == digits.data() + digits.size()) return json(negative ? -n : n);
    }
    double d = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Past the double range: a tiny exponent gives zero, a large one infinity.
      const bool tiny = digits.find("e-") != std::string_view::npos ||
                        digits.find("E-") != std::string_view::npos;
      d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
      fail("bad number");
      return std::nullopt;
    }
    return json(negative ? -d : d);
  }

  // The whole text. i_ is the cursor's byte offset into it, which is also the offset reported on
  // failure.
  std::string_view s_;
  std::size_t i_ = 0;
  // The first failure text recorded by fail, or empty while there is none.
  std::string error_;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_json5(std::string_view text) {
  return Reader(text).read();
}

}  // namespace corvane
