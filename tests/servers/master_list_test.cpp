/*
 * Tests a reader that takes a master server list as JSON text in chunks and hands each entry of
 * its "data" list to a callback. The reader is built with that callback and an optional byte limit
 * on the server address, fed pieces with feed, then closed with finish; either call returning
 * false marks the whole text unreadable. The helpers here check that entries and readability do
 * not depend on where the text is cut. The same file checks plain_run_length against a guard page
 * and the rules json_to_u32 uses to turn a JSON value into a count.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "servers/master_list.hpp"

namespace corvane {
namespace {

using nlohmann::json;

// One reported entry in comparable form: ip is nullopt when no address was given, and holds the
// marker text "<too long>" when the address went over the limit.
struct Seen {
  std::optional<std::string> ip;
  std::uint32_t players;
  std::uint32_t max;
  bool operator==(const Seen&) const = default;
};

// Lets gtest print entries when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << (s.ip ? *s.ip : "<none>") << "," << s.players << "," << s.max << "}";
}

// Feeds the text in pieces cut at `cuts`; nullopt when unreadable.
std::optional<std::vector<Seen>> read_in_pieces(
    std::string_view text, const std::vector<std::size_t>& cuts,
    std::size_t max_ip_bytes = std::numeric_limits<std::size_t>::max()) {
  std::vector<Seen> seen;
  MasterListReader reader(
      [&](const MasterEntry& e) {
        // An address over the limit is recorded as the marker, so a test can tell a flagged entry
        // from a kept one.
        seen.push_back({e.serverIPTooLong ? std::optional<std::string>("<too long>") : e.serverIP,
                        e.players, e.maxPlayers});
      },
      max_ip_bytes);
  std::size_t from = 0;
  bool ok = true;
  for (std::size_t cut : cuts) {
    // The call comes before "&& ok", so every later piece is still fed after a failure. Cuts must
    // rise and stay within the text; each piece runs from the previous cut to this one.
    ok = reader.feed(text.substr(from, cut - from)) && ok;
    from = cut;
  }
  ok = reader.feed(text.substr(from)) && ok;
  // A failure from any feed or from finish makes the whole read nullopt, which is how unterminated
  // text is caught.
  ok = reader.finish() && ok;
  if (!ok) return std::nullopt;
  return seen;
}

// The same answer whole, cut in two at every place, and byte by byte.
std::optional<std::vector<Seen>> read_every_way(const std::string& text) {
  // The whole-text read is the reference that every split must match.
  auto whole = read_in_pieces(text, {});
  // Cuts run from 0 through the full size, so an empty first or last piece is fed too.
  for (std::size_t cut = 0; cut <= text.size(); ++cut)
    EXPECT_EQ(read_in_pieces(text, {cut}), whole) << "cut at " << cut << " of " << text;
  std::vector<std::size_t> bytes;
  // Cuts at 1 to size-1 give one byte per piece; empty or one-byte text gets no cuts.
  for (std::size_t i = 1; i < text.size(); ++i) bytes.push_back(i);
  EXPECT_EQ(read_in_pieces(text, bytes), whole) << "byte by byte: " << text;
  return whole;
}

struct ReadableCase {
  const char* label;
  std::string text;
  std::vector<Seen> expected;
};

// Counts may be written as strings: "12" reads 12 and "+7" reads 7. A top-level array of one
// element can stand for the list, and its entries can be three-element arrays of address, players
// and maxPlayers.
TEST(MasterListReader, ReadableLists) {
  const std::vector<ReadableCase> cases = {
      {"usual shape with other members",
       R"({"status":"ok","data":[{"serverIP":"1.2.3.4:42420","players":3,"maxPlayers":16,)"
       R"("name":"A","mods":[{"id":"x"}]},{"serverIP":"h","players":"12","maxPlayers":"+7"}],)"
       R"("extra":{"data":1}})",
       {{"1.2.3.4:42420", 3, 16}, {"h", 12, 7}}},
      {"empty list", R"({"data":[]})", {}},
      {"white space everywhere", " \n{ \"data\" :\t[ { } , {\"serverIP\" : null } ]\r\n} \n",
       {{std::nullopt, 0, 0}, {std::nullopt, 0, 0}}},
      {"records written as arrays", R"([[["a:1",5,6],[null,null,"9"]]])",
       {{"a:1", 5, 6}, {std::nullopt, 0, 9}}},
      {"escapes in names and texts",
       R"({"d\u0061ta":[{"server\u0049P":"\u0068\u00e9\ud83d\ude00\/\"","players":"\u0031\u0032"}]})",
       {{"h\xC3\xA9\xF0\x9F\x98\x80/\"", 12, 0}}},
      {"counts that are not plain integers read as 0",
       R"({"data":[{"serverIP":"a","players":12.0,"maxPlayers":1e2},)"
       R"({"serverIP":"b","players":-1,"maxPlayers":-0},)"
       R"({"serverIP":"c","players":true,"maxPlayers":[1]},)"
       R"({"serverIP":"d","players":{"n":1},"maxPlayers":" 1"},)"
       R"({"serverIP":"e","players":"1.5","maxPlayers":"++1"},)"
       R"({"serverIP":"f","players":"","maxPlayers":"+"}]})",
       {{"a", 0, 0}, {"b", 0, 0}, {"c", 0, 0}, {"d", 0, 0}, {"e", 0, 0}, {"f", 0, 0}}},
      {"count limits",
       R"({"data":[{"serverIP":"a","players":4294967295,"maxPlayers":4294967296},)"
       R"({"serverIP":"b","players":"004294967295","maxPlayers":"99999999999999999999999"},)"
       R"({"serverIP":"c","players":0,"maxPlayers":18446744073709551616}]})",
       {{"a", 4294967295u, 0}, {"b", 4294967295u, 0}, {"c", 0, 0}}},
      {"an unknown member given twice is ignored", R"({"x":1,"x":2,"data":[{"y":1,"y":2}]})",
       {{std::nullopt, 0, 0}}},
      {"non-ASCII text in skipped members", "{\"n\":\"\xD0\x98\xE2\x82\xAC\",\"data\":[]}", {}},
  };
  // Each case goes through read_every_way, so each expectation holds for every split as well as
  // for the whole text.
  for (const auto& c : cases) {
    auto got = read_every_way(c.text);
    ASSERT_TRUE(got.has_value()) << c.label;
    EXPECT_EQ(*got, c.expected) << c.label;
  }
}

// A member the reader keeps (data, serverIP, players, maxPlayers) given twice makes the text
// unreadable, while repeated unknown members are ignored. Any broken JSON fails, even inside a
// member that is skipped.
TEST(MasterListReader, UnreadableLists) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty answer", ""},
      {"only white space", "  \n"},
      {"data missing", R"({"items":[]})"},
      {"data null", R"({"data":null})"},
      {"data an object", R"({"data":{}})"},
      {"data given twice", R"({"data":[],"data":[]})"},
      {"top level an array of two", R"([[],[]])"},
      {"top level an empty array", R"([])"},
      {"top level a string", R"("data")"},
      {"entry not a record", R"({"data":[1]})"},
      {"entry null", R"({"data":[null]})"},
      {"entry array of two", R"({"data":[["a",1]]})"},
      {"entry array of four", R"({"data":[["a",1,2,3]]})"},
      {"serverIP a number", R"({"data":[{"serverIP":5}]})"},
      {"serverIP true", R"({"data":[{"serverIP":true}]})"},
      {"serverIP an array", R"({"data":[{"serverIP":["a"]}]})"},
      {"serverIP given twice", R"({"data":[{"serverIP":"a","serverIP":"b"}]})"},
      {"players given twice", R"({"data":[{"players":1,"players":1}]})"},
      {"maxPlayers given twice", R"({"data":[{"maxPlayers":1,"maxPlayers":null}]})"},
      {"trailing text", R"({"data":[]} x)"},
      {"second value", R"({"data":[]}{"data":[]})"},
      {"unterminated", R"({"data":[{"serverIP":"a")"},
      {"trailing comma", R"({"data":[{"serverIP":"a"},]})"},
      {"missing colon", R"({"data" []})"},
      {"single quotes", R"({'data':[]})"},
      {"bad literal", R"({"data":[{"players":nul}]})"},
      {"leading zero", R"({"data":[{"players":01}]})"},
      {"bare minus", R"({"data":[{"players":-}]})"},
      {"point without digits", R"({"data":[{"players":1.}]})"},
      {"bad escape", R"({"data":[{"serverIP":"\x"}]})"},
      {"lone low surrogate", R"({"data":[{"serverIP":"\udc00"}]})"},
      {"high surrogate without its pair", R"({"data":[{"serverIP":"\ud800x"}]})"},
      {"raw control character in a text", "{\"data\":[{\"serverIP\":\"a\tb\"}]}"},
      {"invalid UTF-8 in a skipped text", "{\"n\":\"\xC3\x28\",\"data\":[]}"},
      {"overlong UTF-8", "{\"n\":\"\xC0\xAF\",\"data\":[]}"},
      {"mismatched brackets", R"({"data":[}])"},
      {"unclosed skipped value", R"({"x":[1,{"y":2},"data":[]})"},
  };
  // read_every_way also checks that every split gives nullopt.
  for (const auto& [label, text] : cases) EXPECT_EQ(read_every_way(text), std::nullopt) << label;
}

// 100000 nested brackets inside a skipped member must give a plain failure and a return, while 100
// levels are accepted, so the reader's depth limit lies between the two.
TEST(MasterListReader, DeepNestingIsBoundedNotFatal) {
  std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"data\":[]}";
  EXPECT_EQ(read_in_pieces(deep, {}), std::nullopt);
  std::string fine = "{\"x\":" + std::string(100, '[') + std::string(100, ']') + ",\"data\":[]}";
  EXPECT_EQ(read_in_pieces(fine, {}), std::vector<Seen>{});
}

// With a limit of 5, the five-byte "abcde" is kept and the six-byte "abcdef" is flagged. The
// flagged entry is still reported.
TEST(MasterListReader, LongServerAddressesAreNotKept) {
  std::vector<MasterEntry> seen;
  MasterListReader reader([&](const MasterEntry& e) { seen.push_back(e); }, 5);
  ASSERT_TRUE(reader.feed(R"({"data":[{"serverIP":"abcde"},{"serverIP":"abcdef"}]})"));
  ASSERT_TRUE(reader.finish());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].serverIP, "abcde");
  EXPECT_FALSE(seen[0].serverIPTooLong);
  EXPECT_TRUE(seen[1].serverIPTooLong);
}

// A string that holds one byte needing care at a given offset, in every role a
// string can have (kept address, skipped text, count, key), and with the address
// kept up to a limit: the answer must not depend on where the chunks are cut.
struct StopByte {
  const char* label;
  std::string raw;                    // as written inside the JSON string
  std::optional<std::string> decoded; // nullopt: the text is unreadable
};

// For each stop byte, offsets 0 to 17, and with or without a tail, the same value is a skipped
// "name" text, the serverIP, and a key. The count string is offset '1' digits followed by the raw
// stop. One bad byte in any of these roles makes the whole text unreadable.
TEST(MasterListReader, StopBytesAtEveryOffsetAndSplit) {
  const std::vector<StopByte> stops = {
      {"closing quote", "", ""},
      {"escaped quote", "\\\"", "\""},
      {"escaped backslash", "\\\\", "\\"},
      {"unicode escape", "\\u00e9", "\xC3\xA9"},
      {"raw control character", "\x01", std::nullopt},
      {"raw tab", "\t", std::nullopt},
      {"two-byte UTF-8", "\xD0\x98", "\xD0\x98"},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"byte that starts nothing", "\xFF", std::nullopt},
      {"cut UTF-8 sequence", "\xE2\x82", std::nullopt},
  };
  // With this cap, "escaped quote" at offset 11 without a tail decodes to 12 bytes and is kept. At
  // offset 12 it decodes to 13 bytes and is flagged.
  const std::size_t cap = 12;
  for (const auto& stop : stops) {
    for (std::size_t offset = 0; offset <= 17; ++offset) {
      // The 20-byte tail pushes every address that has it past the cap.
      for (std::string tail : {"", "xyz0123456789abcdefg"}) {
        const std::string value = std::string(offset, 'a') + stop.raw + tail;
        const std::string where = std::string(stop.label) + " at " + std::to_string(offset) +
                                  (tail.empty() ? "" : " with tail");
        const std::string text = "{\"data\":[{\"name\":\"" + value + "\",\"serverIP\":\"" + value +
                                 "\",\"" + value + "\":1,\"players\":\"" + std::string(offset, '1') +
                                 stop.raw + "\"}]}";
        std::optional<std::vector<Seen>> expected;
        std::optional<std::vector<Seen>> expected_capped;
        // Stops whose decoded form is nullopt leave both expectations at nullopt.
        if (stop.decoded) {
          const std::string ip = std::string(offset, 'a') + *stop.decoded + tail;
          // A count string holding anything but digits reads as 0.
          const std::uint64_t digits = offset == 0 ? 0 : std::stoull(std::string(offset, '1'));
          const std::uint32_t players =
              stop.decoded->empty() && digits < (1ull << 32) ? static_cast<std::uint32_t>(digits) : 0;
          expected = std::vector<Seen>{{ip, players, 0}};
          expected_capped = std::vector<Seen>{
              {ip.size() > cap ? std::optional<std::string>("<too long>") : ip, players, 0}};
        }
        EXPECT_EQ(read_in_pieces(text, {}), expected) << where;
        std::vector<std::size_t> bytes;
        for (std::size_t i = 1; i < text.size(); ++i) bytes.push_back(i);
        // Byte-by-byte feeding is tried only with the cap; single cuts below are tried both with
        // and without it.
        EXPECT_EQ(read_in_pieces(text, bytes, cap), expected_capped) << where << ", byte by byte";
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
          EXPECT_EQ(read_in_pieces(text, {cut}), expected) << where << ", cut at " << cut;
          EXPECT_EQ(read_in_pieces(text, {cut}, cap), expected_capped) << where << ", capped, cut at " << cut;
        }
      }
    }
  }
}

// The run scan never reads past the bytes it was given: the text ends at the
// edge of an inaccessible page.
TEST(PlainRunLength, FindsTheFirstStopAndStaysInBounds) {
  // Two pages are mapped and the second is made inaccessible, so any read past the given bytes
  // faults at once.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* base = static_cast<char*>(mem);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  char* end = base + page;
  // Each run of n bytes is placed so that its last byte sits right before the guard page.
  for (std::size_t n = 0; n <= 40; ++n) {
    char* p = end - n;
    std::memset(p, 'a', n);
    // With no stop byte, the result is the full length n.
    EXPECT_EQ(plain_run_length(p, n), n) << "no stop in " << n;
    // The stop set covers quote, backslash, control bytes and bytes of 0x80 and above; 0x7f is the
    // one byte here that is not a stop.
    for (const char stop : {'"', '\\', '\x00', '\x1f', '\x7f', '\x80', '\xC3', '\xFF'}) {
      for (std::size_t at = 0; at < n; ++at) {
        // The run is refilled with spaces each time, so exactly one stop is present.
        std::memset(p, ' ', n);
        p[at] = stop;
        const std::size_t expected = stop == '\x7f' ? n : at;  // DEL is plain
        EXPECT_EQ(plain_run_length(p, n), expected)
            << "byte " << int(static_cast<unsigned char>(stop)) << " at " << at << " of " << n;
      }
    }
  }
  munmap(mem, 2 * page);
}

// Only non-negative integers up to 4294967295 count, along with digit strings that have an
// optional single '+' and may have leading zeros. Floats (even whole ones), negatives, white
// space, exponents, empty strings, other types, null and a null pointer all give 0.
TEST(JsonToU32, Values) {
  const std::vector<std::pair<json, std::uint32_t>> cases = {
      {12, 12},       {json(12.0), 0},        {-1, 0},      {json(4294967295u), 4294967295u},
      {json(4294967296u), 0}, {"12", 12},     {"+12", 12},  {"012", 12},
      {" 12", 0},     {"12 ", 0},             {"-12", 0},   {"", 0},
      {"1e2", 0},     {true, 0},              {json::array({1}), 0}, {json::object(), 0},
      {nullptr, 0},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(json_to_u32(&value), expected) << value.dump();
  EXPECT_EQ(json_to_u32(nullptr), 0u);
}

}  // namespace
}  // namespace corvane
