#pragma once
// A streaming reader for the game's public master-server list:
//   {"data": [{"serverIP": "host:port", "players": 3, "maxPlayers": 10}, ...]}
// Chunks are fed as they arrive; each entry is handed over as soon as it is
// complete, keeping only its three members, so memory does not grow with the list.
// A record may also be written as an array of its members in order (one element
// for the list, three for an entry). Duplicate members, wrong types, malformed
// JSON or trailing text make the whole list unreadable.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

// Reads a player count: 0 unless the value is a non-negative integer number
// (no point, no exponent) or a string of an optional '+' and ASCII digits,
// below 2^32.
class CountReader {
 public:
  void number_byte(char c);
  void string_byte(char c);
  void reject() { valid_ = false; }
  std::uint32_t value() const;

 private:
  bool valid_ = true;
  bool any_digit_ = false;
  bool started_ = false;
  std::uint64_t value_ = 0;
  bool overflow_ = false;
};

// json_to_u32 of an optional JSON value (absent or null: 0).
std::uint32_t json_to_u32(const nlohmann::json* value);

struct MasterEntry {
  std::optional<std::string> serverIP;
  bool serverIPTooLong = false;  // longer than the reader was asked to keep
  std::uint32_t players = 0;
  std::uint32_t maxPlayers = 0;
};

class MasterListReader {
 public:
  using EntryFn = std::function<void(const MasterEntry&)>;

  // serverIP texts longer than max_ip_bytes are not kept (serverIPTooLong).
  explicit MasterListReader(EntryFn on_entry,
                            std::size_t max_ip_bytes = std::numeric_limits<std::size_t>::max());

  // False once the text is unreadable; later chunks are then ignored.
  bool feed(std::string_view chunk);
  // True when everything fed was exactly one readable list.
  bool finish();

  bool failed() const { return state_ == State::error; }

 private:
  enum class Role : std::uint8_t { list, data, entry, ip, count, skip };
  enum class State : std::uint8_t {
    value, array_first, object_first, key, colon, after, end, string, number, literal, error
  };
  struct Frame {
    Role role;
    bool object;
    std::uint8_t count = 0;  // elements so far (saturating)
    std::uint8_t seen = 0;   // known members so far
  };

  bool fail();
  // One step from chunk[i]: i moves past the bytes used (none when only the
  // state changed); false once the text is unreadable.
  bool step(std::string_view chunk, std::size_t& i);
  // Outside strings, numbers and literals, white space aside: brackets, commas,
  // colons, the start of a key or of a value.
  bool structure_step(char c, std::size_t& i);
  bool string_step(std::string_view chunk, std::size_t& i);
  bool number_step(char c, std::size_t& i);
  bool literal_step(char c, std::size_t& i);
  // After a value inside a container: a comma or the container's end.
  bool after_value(char c);
  bool begin_value(char c);
  void value_done();
  bool open_container(bool object);
  bool close_container(bool object);
  bool next_element_role(Role& role);
  bool after_key();
  void begin_string(bool key);
  void string_done();
  // One byte of a string that needs care (not in a plain run).
  bool string_byte(unsigned char c);
  bool utf8_continuation(unsigned char c);
  bool low_surrogate_start(unsigned char c);
  bool escape_letter(unsigned char c);
  bool escape_hex_digit(unsigned char c);
  bool character_start(unsigned char c);
  void string_out(char c);
  void string_run(std::string_view run);
  void keep(std::string_view run, std::size_t cap);
  void string_out_code_point(std::uint32_t cp);
  bool number_byte(char c, bool& consumed);
  void finish_count(std::uint32_t value);

  EntryFn on_entry_;
  std::size_t max_ip_bytes_;
  State state_ = State::value;
  Role value_role_ = Role::list;
  std::vector<Frame> stack_;

  // The string being read: a key or a value of role string_role_.
  bool string_is_key_ = false;
  Role string_role_ = Role::skip;
  std::string captured_;
  bool captured_too_long_ = false;
  int escape_ = 0;            // 0 none, 1 after '\', 2..5 reading \u hex digits
  std::uint32_t hex_ = 0;
  std::uint32_t high_surrogate_ = 0;  // waiting for its low half
  int surrogate_step_ = 0;    // 1: expect '\', 2: expect 'u'
  int utf8_left_ = 0;
  unsigned char utf8_lo_ = 0x80, utf8_hi_ = 0xBF;

  int number_state_ = 0;
  const char* literal_ = nullptr;
  std::size_t literal_pos_ = 0;

  Role key_role_ = Role::skip;
  int count_slot_ = 0;  // 0 players, 1 maxPlayers
  CountReader count_;
  MasterEntry entry_;
};

// Bytes from p that need no care inside a string: up to the first quote,
// backslash, control character or byte of 0x80 and above (n when none).
std::size_t plain_run_length(const char* p, std::size_t n);

}  // namespace corvane
