/*
 * Reads the master server's JSON list in a stream, byte by byte and without building a tree, and
 * calls on_entry for each server with its IP and player counts. feed passes each byte to step,
 * which dispatches on state_ to the string, number, literal or structure handlers. A stack of
 * Frames records each open container's role, element count and seen keys. The role decides what a
 * value may be: the top value is a one-element array or an object with "data"; data is an array of
 * entries; an entry is an [ip, players, maxPlayers] array or an object with those keys. Unknown
 * keys get the skip role, which parses the value but ignores it. CountReader and json_to_u32 turn
 * counts into 32-bit numbers, with 0 for anything invalid.
 */
#include "servers/master_list.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane {

namespace {

// Bounds the frame stack so deeply nested input fails instead of growing it without limit.
constexpr std::size_t kMaxDepth = 1024;
constexpr std::size_t kKeyCap = 16;  // longer keys are none of the known ones
// Counts at or above 2^32 are answered as 0.
constexpr std::uint64_t kU32Limit = 1ull << 32;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte that ends a plain run inside a string: the closing quote, an escape,
// a control character (an error) or the first byte of a UTF-8 sequence.
bool stops_run(unsigned char b) { return b == '"' || b == '\\' || b < 0x20 || b >= 0x80; }

}  // namespace

// Answers how many bytes come before the first stop byte, or n when there is none. The SSE2 loop
// tests 16 bytes at once, and the scalar loop finishes the tail with the same rule.
std::size_t plain_run_length(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed, bytes 0x80-0xFF are negative: one compare finds them and controls.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmplt_epi8(v, space));
    // movemask collects each byte compare's sign bit; ctz of, say, 0b100000 gives index 5 as the
    // first stop byte.
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && !stops_run(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

// ---- counts ----

void CountReader::number_byte(char c) {
  // Any non-digit marks the count invalid, so negative and fractional numbers end as 0.
  if (!is_digit(c)) {  // '-', '.', 'e', 'E', '+': negative or not an integer
    valid_ = false;
    return;
  }
  any_digit_ = true;
  const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
  // This checks that value_ * 10 + d still fits in 64 bits; once overflow_ is set it stays set and
  // value() answers 0.
  if (value_ > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
    overflow_ = true;
  else
    value_ = value_ * 10 + d;
}

// A quoted count may start with one '+': "+12" gives 12, while "1+2" is invalid because only the
// first byte may be '+'.
void CountReader::string_byte(char c) {
  const bool first = !started_;
  started_ = true;
  if (first && c == '+') return;
  if (!is_digit(c)) {
    valid_ = false;
    return;
  }
  number_byte(c);
}

std::uint32_t CountReader::value() const {
  // An empty string has no digit and gives 0, and "4294967296" passes the parse but reaches the
  // limit, so it also gives 0.
  if (!valid_ || !any_digit_ || overflow_ || value_ >= kU32Limit) return 0;
  return static_cast<std::uint32_t>(value_);
}

// The same count rules for a value already in an nlohmann tree: null, negative, too large,
// fractional or non-numeric values give 0.
std::uint32_t json_to_u32(const nlohmann::json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    return v < kU32Limit ? static_cast<std::uint32_t>(v) : 0;
  }
  if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    return v >= 0 && static_cast<std::uint64_t>(v) < kU32Limit ? static_cast<std::uint32_t>(v) : 0;
  }
  if (value->is_string()) {
    CountReader reader;
    for (char c : value->get_ref<const std::string&>()) reader.string_byte(c);
    return reader.value();
  }
  return 0;
}

// ---- the list ----

MasterListReader::MasterListReader(EntryFn on_entry, std::size_t max_ip_bytes)
    : on_entry_(std::move(on_entry)), max_ip_bytes_(max_ip_bytes) {}

// The error state is sticky; step answers false for every later byte.
bool MasterListReader::fail() {
  state_ = State::error;
  return false;
}

// A complete value either ends the document, when the stack is empty, or must be followed by a
// comma or a closing bracket.
void MasterListReader::value_done() { state_ = stack_.empty() ? State::end : State::after; }

// count_slot_ 0 stores players and 1 stores maxPlayers.
void MasterListReader::finish_count(std::uint32_t value) {
  (count_slot_ == 0 ? entry_.players : entry_.maxPlayers) = value;
}

// The role of the value being opened decides whether a container is allowed: data must be an
// array, and an ip cannot be a container. An entry resets entry_ so no field carries over from the
// previous server, and a count becomes 0 with its contents skipped.
bool MasterListReader::open_container(bool object) {
  Role role = value_role_;
  switch (role) {
    case Role::list:
      break;
    case Role::data:
      if (object) return fail();
      break;
    case Role::entry:
      entry_ = MasterEntry{};
      break;
    case Role::ip:
      return fail();
    case Role::count:
      finish_count(0);  // an array or object is no count; its content is skipped
      role = Role::skip;
      break;
    case Role::skip:
      break;
  }
  if (stack_.size() >= kMaxDepth) return fail();
  stack_.push_back(Frame{role, object});
  state_ = object ? State::object_first : State::array_first;
  return true;
}

// Checks that the bracket matches the opener. A top object must have seen "data", a top array must
// hold exactly one element, and an entry array exactly three. An entry object may leave keys out,
// and those fields keep what MasterEntry{} gave them.
bool MasterListReader::close_container(bool object) {
  const Frame& top = stack_.back();
  if (top.object != object) return fail();
  if (top.role == Role::list && (object ? (top.seen & 1) == 0 : top.count != 1)) return fail();
  if (top.role == Role::entry && !object && top.count != 3) return fail();
  const bool entry = top.role == Role::entry;
  stack_.pop_back();
  // The callback runs after the frame is popped and before value_done looks at the new top.
  if (entry && on_entry_) on_entry_(entry_);
  value_done();
  return true;
}

// index is the element's position before the increment; the count stops at 255 instead of
// wrapping.
bool MasterListReader::next_element_role(Role& role) {
  Frame& top = stack_.back();
  const std::uint8_t index = top.count;
  if (top.count < 255) ++top.count;
  switch (top.role) {
    case Role::list:
      if (index != 0) return fail();
      role = Role::data;
      return true;
    case Role::data:
      role = Role::entry;
      return true;
    case Role::entry:
      // Entry array positions: 0 is the ip, 1 players and 2 maxPlayers, so index 2 sets
      // count_slot_ to 1.
      if (index == 0) {
        role = Role::ip;
      } else if (index <= 2) {
        role = Role::count;
        count_slot_ = index - 1;
      } else {
        return fail();
      }
      return true;
    // Elements inside skipped containers are skipped too.
    default:
      role = Role::skip;
      return true;
  }
}

// Matches the captured key against the names valid for this frame's role. An unknown key, or any
// key in a frame with no known names, gives the skip role, while a known key given twice fails.
bool MasterListReader::after_key() {
  Frame& top = stack_.back();
  key_role_ = Role::skip;
  // The known names differ in length, so the length picks the one candidate.
  struct Known {
    std::string_view name;
    std::uint8_t bit;
    Role role;
    int slot;
  };
  static constexpr Known kList[] = {{"data", 1, Role::data, 0}};
  static constexpr Known kEntry[] = {
      {"serverIP", 1, Role::ip, 0}, {"players", 2, Role::count, 0}, {"maxPlayers", 4, Role::count, 1}};
  std::span<const Known> names;
  if (top.role == Role::list) names = kList;
  if (top.role == Role::entry) names = kEntry;
  // A key longer than kKeyCap is only partly captured, so it must match nothing.
  if (!captured_too_long_) {
    for (const Known& k : names) {
      if (captured_.size() != k.name.size() || captured_ != k.name) continue;
      if (top.seen & k.bit) return fail();  // given twice
      top.seen = static_cast<std::uint8_t>(top.seen | k.bit);
      key_role_ = k.role;
      count_slot_ = k.slot;
      break;
    }
  }
  state_ = State::colon;
  return true;
}

void MasterListReader::string_out(char c) { string_run(std::string_view(&c, 1)); }

// Appends up to cap bytes in total and drops and flags the rest: with cap 16 and 14 held, a run of
// 5 keeps 2.
void MasterListReader::keep(std::string_view run, std::size_t cap) {
  const std::size_t room = cap - std::min(cap, captured_.size());
  if (run.size() > room) {
    captured_too_long_ = true;
    run = run.substr(0, room);
  }
  captured_.append(run);
}

// Decoded string bytes go to the capture for keys and IPs and to the CountReader for counts, and
// are dropped for skipped strings.
void MasterListReader::string_run(std::string_view run) {
  if (string_is_key_) {
    keep(run, kKeyCap);
  } else if (string_role_ == Role::ip) {
    keep(run, max_ip_bytes_);
  } else if (string_role_ == Role::count) {
    for (char c : run) count_.string_byte(c);
  }
}

// Escaped code points are encoded back into UTF-8 so captures hold the text, not the escape.
void MasterListReader::string_out_code_point(std::uint32_t cp) {
  std::string bytes;
  append_utf8(bytes, static_cast<char32_t>(cp));
  string_run(bytes);
}

// For an ip, the captured text and its too-long flag are stored on the entry.
void MasterListReader::string_done() {
  if (string_is_key_) {
    after_key();
    return;
  }
  if (string_role_ == Role::ip) {
    entry_.serverIP = captured_;
    entry_.serverIPTooLong = captured_too_long_;
  } else if (string_role_ == Role::count) {
    finish_count(count_.value());
  }
  value_done();
}

// Handles a byte the fast path could not. Pending states are checked first, so a byte inside a
// UTF-8 sequence or an escape is never taken as a quote or a backslash.
bool MasterListReader::string_byte(unsigned char c) {
  if (utf8_left_ > 0) return utf8_continuation(c);
  if (surrogate_step_ != 0) return low_surrogate_start(c);
  if (escape_ == 1) return escape_letter(c);
  if (escape_ >= 2) return escape_hex_digit(c);
  if (c == '"') {
    string_done();
    return true;
  }
  if (c == '\\') {
    escape_ = 1;
    return true;
  }
  return character_start(c);
}

bool MasterListReader::utf8_continuation(unsigned char c) {
  // The lead byte may narrow the first continuation's range, and later continuations are back to
  // 80–BF: after E0 the next byte must be A0–BF.
  if (c < utf8_lo_ || c > utf8_hi_) return false;
  utf8_lo_ = 0x80;
  utf8_hi_ = 0xBF;
  --utf8_left_;
  string_out(static_cast<char>(c));
  return true;
}

// The backslash and 'u' that must follow a high surrogate's escape.
bool MasterListReader::low_surrogate_start(unsigned char c) {
  // Step 1 expects the backslash and step 2 the 'u'; anything else means a high surrogate was left
  // alone, which fails.
  if (surrogate_step_ == 1) {
    if (c != '\\') return false;
    surrogate_step_ = 2;
    return true;
  }
  if (c != 'u') return false;
  surrogate_step_ = 0;
  // escape_ counts from 2 to 5 for the four hex digits.
  escape_ = 2;
  hex_ = 0;
  return true;
}

bool MasterListReader::escape_letter(unsigned char c) {
  escape_ = 0;
  switch (c) {
    case '"': case '\\': case '/': string_out(static_cast<char>(c)); return true;
    case 'b': string_out('\b'); return true;
    case 'f': string_out('\f'); return true;
    case 'n': string_out('\n'); return true;
    case 'r': string_out('\r'); return true;
    case 't': string_out('\t'); return true;
    case 'u': escape_ = 2; hex_ = 0; return true;
    default: return false;
  }
}

// One of the four hex digits of a Unicode escape; the fourth ends the code
// unit, which pairs with a waiting high surrogate or waits for its low one.
bool MasterListReader::escape_hex_digit(unsigned char c) {
  const int d = hex_value(static_cast<char>(c));
  if (d < 0) return false;
  hex_ = hex_ * 16 + static_cast<std::uint32_t>(d);
  // escape_ goes 3, 4, 5, 6; reaching 6 means four digits were read.
  if (++escape_ < 6) return true;
  escape_ = 0;
  if (high_surrogate_ != 0) {
    if (hex_ < 0xDC00 || hex_ > 0xDFFF) return false;
    string_out_code_point(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (hex_ - 0xDC00));
    high_surrogate_ = 0;
  } else if (hex_ >= 0xD800 && hex_ <= 0xDBFF) {
    high_surrogate_ = hex_;
    surrogate_step_ = 1;
  } else if (hex_ >= 0xDC00 && hex_ <= 0xDFFF) {
    // A low surrogate with no high one before it fails.
    return false;
  } else {
    string_out_code_point(hex_);
  }
  return true;
}

// An unescaped byte that starts a character: ASCII, or the lead byte of a
// well-formed UTF-8 sequence.
bool MasterListReader::character_start(unsigned char c) {
  // Raw control characters are not allowed inside JSON strings.
  if (c < 0x20) return false;
  if (c < 0x80) {
    string_out(static_cast<char>(c));
    return true;
  }
  // C0 and C1 would start overlong forms, and F5 and above would go past U+10FFFF, so they fall to
  // the failure branch.
  if (c >= 0xC2 && c <= 0xDF) {
    utf8_left_ = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    utf8_left_ = 2;
    if (c == 0xE0) utf8_lo_ = 0xA0;  // no overlong forms
    if (c == 0xED) utf8_hi_ = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    utf8_left_ = 3;
    if (c == 0xF0) utf8_lo_ = 0x90;
    if (c == 0xF4) utf8_hi_ = 0x8F;  // nothing past U+10FFFF
  } else {
    return false;
  }
  string_out(static_cast<char>(c));
  return true;
}

// Follows JSON number grammar. The byte that ends a number is not consumed, so the structure step
// reads it next. A number may end only in a state whose last byte was a digit; "01" stops after
// the '0' and then fails on '1' in the after state.
bool MasterListReader::number_byte(char c, bool& consumed) {
  // 0 start, 1 '-', 2 leading zero, 3 whole digits, 4 '.', 5 fraction digits,
  // 6 'e', 7 exponent sign, 8 exponent digits.
  const int s = number_state_;
  int next = -1;
  const bool digit = is_digit(c);
  switch (s) {
    case 0: next = c == '-' ? 1 : c == '0' ? 2 : digit ? 3 : -1; break;
    case 1: next = c == '0' ? 2 : digit ? 3 : -1; break;
    case 2: next = c == '.' ? 4 : (c == 'e' || c == 'E') ? 6 : -1; break;
    case 3: next = digit ? 3 : c == '.' ? 4 : (c == 'e' || c == 'E') ? 6 : -1; break;
    case 4: next = digit ? 5 : -1; break;
    case 5: next = digit ? 5 : (c == 'e' || c == 'E') ? 6 : -1; break;
    case 6: next = (c == '+' || c == '-') ? 7 : digit ? 8 : -1; break;
    case 7: next = digit ? 8 : -1; break;
    case 8: next = digit ? 8 : -1; break;
  }
  if (next >= 0) {
    number_state_ = next;
    // Counts see every byte, and CountReader rejects '-', '.' and 'e', so 12.0 gives 0.
    if (string_role_ == Role::count) count_.number_byte(c);
    consumed = true;
    return true;
  }
  consumed = false;
  if (s == 2 || s == 3 || s == 5 || s == 8) {
    if (string_role_ == Role::count) finish_count(count_.value());
    value_done();
    return true;
  }
  // For example "-" followed by ',' or "1." followed by ']' fails here.
  return fail();
}

// Resets the per-string decoder so that nothing pending from the last string carries into this
// one.
void MasterListReader::begin_string(bool key) {
  string_is_key_ = key;
  captured_.clear();
  captured_too_long_ = false;
  escape_ = 0;
  high_surrogate_ = 0;
  surrogate_step_ = 0;
  utf8_left_ = 0;
  state_ = State::string;
}

bool MasterListReader::begin_value(char c) {
  const Role role = value_role_;
  if (c == '{' || c == '[') return open_container(c == '{');
  // List, data and entry values must be containers; a scalar there fails.
  if (role == Role::list || role == Role::data || role == Role::entry) return fail();
  string_role_ = role;
  // Each count value starts from a fresh reader.
  if (role == Role::count) count_ = CountReader{};
  if (c == '"') {
    if (role != Role::ip && role != Role::count && role != Role::skip) return fail();
    begin_string(false);
    return true;
  }
  if (c == '-' || is_digit(c)) {
    if (role == Role::ip) return fail();
    number_state_ = 0;
    state_ = State::number;
    bool consumed = false;
    // A '-' or a digit always moves state 0 on, so this first byte is consumed and structure_step
    // then moves past it.
    return number_byte(c, consumed);
  }
  if (c == 't' || c == 'f' || c == 'n') {
    // An ip may be null but not true or false.
    if (role == Role::ip && c != 'n') return fail();
    literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
    // The first letter was matched here, so literal_step starts at the second.
    literal_pos_ = 1;
    state_ = State::literal;
    return true;
  }
  return fail();
}

// Its steps are inlined into the per-byte loop: called one by one, they cost the
// list's read a third more.
[[gnu::flatten]] bool MasterListReader::feed(std::string_view chunk) {
  // All parse state lives in members, so a token may be split across chunks at any byte.
  std::size_t i = 0;
  while (i < chunk.size())
    if (!step(chunk, i)) return false;
  return state_ != State::error;
}

bool MasterListReader::step(std::string_view chunk, std::size_t& i) {
  const char c = chunk[i];
  switch (state_) {
    case State::error:
      return false;
    case State::string:
      return string_step(chunk, i);
    case State::number:
      return number_step(c, i);
    case State::literal:
      return literal_step(c, i);
    default:
      // White space is skipped only between tokens; strings, numbers and literals handle their own
      // bytes.
      if (is_ws(c)) {
        ++i;
        return true;
      }
      return structure_step(c, i);
  }
}

bool MasterListReader::structure_step(char c, std::size_t& i) {
  switch (state_) {
    case State::value:
      if (!begin_value(c)) return false;
      break;
    case State::array_first:
      if (c != ']') {  // the first element: the byte is read again as its start
        if (!next_element_role(value_role_)) return false;
        state_ = State::value;
        return true;
      }
      if (!close_container(false)) return false;
      break;
    case State::object_first:
    case State::key:
      if (c == '}' && state_ == State::object_first) {
        if (!close_container(true)) return false;
      } else if (c == '"') {
        begin_string(true);
      } else {
        return fail();
      }
      break;
    case State::colon:
      if (c != ':') return fail();
      // The value takes the role its key picked.
      value_role_ = key_role_;
      state_ = State::value;
      break;
    case State::after:
      if (!after_value(c)) return false;
      break;
    default:  // the end: only white space may follow
      return fail();
  }
  ++i;
  return true;
}

// In an object a comma leads to the next key; in an array it leads to the next element's role.
bool MasterListReader::after_value(char c) {
  if (c == ']' || c == '}') return close_container(c == '}');
  if (c != ',') return fail();
  if (stack_.back().object) {
    state_ = State::key;
    return true;
  }
  if (!next_element_role(value_role_)) return false;
  state_ = State::value;
  return true;
}

bool MasterListReader::string_step(std::string_view chunk, std::size_t& i) {
  // The fast path runs only when no escape, UTF-8 sequence or surrogate is pending; a run of 0
  // means the current byte is itself a stop byte.
  if (escape_ == 0 && utf8_left_ == 0 && surrogate_step_ == 0) {
    const std::size_t run = plain_run_length(chunk.data() + i, chunk.size() - i);
    if (run > 0) {
      string_run(chunk.substr(i, run));
      i += run;
      return true;
    }
  }
  if (!string_byte(static_cast<unsigned char>(chunk[i]))) return fail();
  ++i;
  return true;
}

bool MasterListReader::number_step(char c, std::size_t& i) {
  bool consumed = false;
  if (!number_byte(c, consumed)) return false;
  // An unconsumed byte is read again by the next step in the new state.
  if (consumed) ++i;
  return true;
}

bool MasterListReader::literal_step(char c, std::size_t& i) {
  // literal_ ends in a NUL, which tells when the whole word has matched.
  if (c != literal_[literal_pos_]) return fail();
  ++i;
  if (literal_[++literal_pos_] != '\0') return true;
  // A null ip clears the stored IP, and true, false or null as a count gives 0.
  if (string_role_ == Role::ip) {
    entry_.serverIP.reset();
    entry_.serverIPTooLong = false;
  } else if (string_role_ == Role::count) {
    finish_count(0);
  }
  value_done();
  return true;
}

// Must be called after the last chunk: input cut short never reaches the end state and fails here.
bool MasterListReader::finish() {
  if (state_ != State::end) return fail();
  return true;
}

}  // namespace corvane
