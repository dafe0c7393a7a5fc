/*
 * Tests the settings record. parse_settings reads a strict JSON object into Settings,
 * serialize_settings writes it in a fixed layout, and load_settings and change_and_save_settings
 * move it between memory and a file. Parsing refuses the whole text on a syntax error, a wrong
 * type, a repeated top-level key or invalid UTF-8. It takes absent keys from default_settings and
 * skips unknown keys. Writing must read back through parse_settings even when the strings hold
 * invalid UTF-8. The file tests run in temporary folders and cover the fallback to defaults, a
 * FIFO at the path, file permissions and error reporting.
 */
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "model/settings.hpp"
#include "support/fifo.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Saves the record the way the settings commands do: no change, then the write.
std::expected<void, OsError> save(const Settings& settings, const std::filesystem::path& path) {
  // Guarded wraps the record the way the commands hold it. The empty change makes
  // change_and_save_settings do nothing but the write.
  Guarded<Settings> held(settings);
  return change_and_save_settings(held, path, [](Settings&) {});
}

// This is the exact text expected for default_settings: two-space indent, keys in a fixed order,
// null for an unset gamePath, empty maps as {} and no final newline.
const char* const kDefaultsText =
    "{\n"
    "  \"gamePath\": null,\n"
    "  \"selectedServer\": \"main\",\n"
    "  \"minimizeOnLaunch\": true,\n"
    "  \"useProxy\": false,\n"
    "  \"launchArgs\": \"\",\n"
    "  \"embers\": true,\n"
    "  \"serverPasswords\": {},\n"
    "  \"serverAddresses\": {},\n"
    "  \"serverAccess\": {}\n"
    "}";

// Compares all nine fields one by one. A field added to Settings must be added here as well, or
// these tests will not see it.
bool same(const Settings& a, const Settings& b) {
  return a.gamePath == b.gamePath && a.selectedServer == b.selectedServer &&
         a.minimizeOnLaunch == b.minimizeOnLaunch && a.useProxy == b.useProxy &&
         a.launchArgs == b.launchArgs && a.embers == b.embers &&
         a.serverPasswords == b.serverPasswords && a.serverAddresses == b.serverAddresses &&
         a.serverAccess == b.serverAccess;
}

struct RejectCase {
  const char* label;
  std::string text;
};

TEST(ParseSettings, RefusesTheWholeFile) {
  // Each case must leave parse_settings with no value, so there is never a partial result. A
  // repeated top-level key is refused even with equal values. A map value is type-checked under a
  // repeated key whichever occurrence is wrong, so the kept value is not the only one checked.
  // Numbers, escapes, brackets and UTF-8 inside skipped unknown values are held to the same
  // grammar as known ones.
  const RejectCase cases[] = {
      {"empty file", ""},
      {"white space only", " \n"},
      {"not an object", "[]"},
      {"a string", "\"main\""},
      {"null embers", R"({"embers": null})"},
      {"number gamePath", R"({"gamePath": 5})"},
      {"string boolean", R"({"useProxy": "true"})"},
      {"null selectedServer", R"({"selectedServer": null})"},
      {"number launchArgs", R"({"launchArgs": 1})"},
      {"repeated key", R"({"embers": true, "embers": false})"},
      {"repeated unknown key", R"({"x": 1, "x": 1})"},
      {"map of numbers", R"({"serverPasswords": {"main": 1}})"},
      {"wrong value hidden by a repeated map key", R"({"serverPasswords":{"main":5,"main":"pw"}})"},
      {"repeated access key", R"({"serverAccess": {"test": "yes", "test": true}})"},
      {"null map", R"({"serverAddresses": null})"},
      {"access as text", R"({"serverAccess": {"test": "yes"}})"},
      {"map as list", R"({"serverAccess": [true]})"},
      {"second value", "{} {}"},
      {"trailing text", "{\"embers\": true}x"},
      {"trailing comma", R"({"embers": true,})"},
      {"comment", "{/* c */}"},
      {"invalid UTF-8 in a value", "{\"launchArgs\": \"a\xFF\"}"},
      {"invalid UTF-8 in a skipped value", "{\"other\": [\"\xC3\"]}"},
      {"invalid UTF-8 in a map key", "{\"serverPasswords\": {\"\xED\xA0\x80\": \"x\"}}"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"text after a NUL byte", std::string("{}\0{\"x\"", 7)},
      {"NUL byte at the end", std::string("{}\0", 3)},
      {"lone surrogate escape", R"({"launchArgs": "\ud800"})"},
      {"truncated", R"({"embers": tr)"},
      {"repeated password key whose last value is no text",
       R"({"serverPasswords": {"main": "pw", "main": 5}})"},
      {"repeated access key whose last value is no boolean",
       R"({"serverAccess": {"test": true, "test": "yes"}})"},
      {"capital boolean", R"({"embers": TRUE})"},
      {"number with a leading zero", R"({"other": 01})"},
      {"no digit after the point", R"({"other": 1.})"},
      {"no digit before the point", R"({"other": .5})"},
      {"plus sign", R"({"other": +1})"},
      {"exponent without digits", R"({"other": 1e})"},
      {"minus alone", R"({"other": -})"},
      {"NaN", R"({"other": NaN})"},
      {"unclosed list", R"({"other": [[[]]})"},
      {"mismatched brackets", R"({"other": [}])"},
      {"no colon in a skipped object", R"({"other": {"a" 1}})"},
      {"trailing comma in a skipped list", R"({"other": [1,]})"},
      {"unknown escape", R"({"other": "\x"})"},
      {"raw tab in a string", "{\"other\": \"a\tb\"}"},
      {"lone low surrogate escape", R"({"other": "\udc00"})"},
      {"high surrogate without its low half", R"({"other": "\ud800\u0041"})"},
      {"short unicode escape", R"({"other": "\u00"})"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_settings(c.text).has_value()) << c.label;
}

// A repeated key inside a map keeps its last value, and a key that is not a
// setting is skipped whatever its value: the rest of the file is taken.
TEST(ParseSettings, RepeatedMapKeysAndAnyUnknownValue) {
  // members is spliced in after a fixed useProxy member. expected edits a copy of the defaults,
  // and an empty function means the defaults with useProxy alone.
  struct Case {
    const char* label;
    std::string members;  // besides "useProxy": true
    std::function<void(Settings&)> expected;
  };
  // Ten thousand nested lists check that a very deep skipped value is accepted rather than
  // refused.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // Within a map the later of two equal keys wins. An escaped key equal to main after decoding
  // counts as main. Numbers beyond double range, such as 1e400, are accepted when they sit in
  // skipped values.
  const Case cases[] = {
      {"repeated password key", R"("serverPasswords": {"main": "a", "test": "t", "main": "b"})",
       [](Settings& s) { s.serverPasswords = {{"main", "b"}, {"test", "t"}}; }},
      {"repeated address key", R"("serverAddresses": {"main": "a:1", "main": "b:2"})",
       [](Settings& s) { s.serverAddresses = {{"main", "b:2"}}; }},
      {"repeated access key", R"("serverAccess": {"test": false, "test": true})",
       [](Settings& s) { s.serverAccess = {{"test", true}}; }},
      {"escaped map key", R"("serverPasswords": {"ma\u0069n": "x", "main": "y"})",
       [](Settings& s) { s.serverPasswords = {{"main", "y"}}; }},
      {"huge number", R"("other": 1e400)", {}},
      {"huge negative number", R"("other": -1e400)", {}},
      {"huge numbers deep down", R"("other": [1E+400, {"x": -1e400, "x": 1e-400, "y": 0.5e-7}])", {}},
      {"four hundred digits", "\"other\": 1" + std::string(400, '0'), {}},
      {"deep nesting", "\"other\": " + deep, {}},
      {"every escape", R"("other": "\u00e9\ud83d\ude00\n\"\\\/\b\f\r\t")", {}},
      {"literals", R"("other": [true, false, null, -0, 0.0, {}])", {}},
  };
  for (const Case& c : cases) {
    // Setting useProxy to true means a parse that silently kept nothing would differ from the
    // expected record.
    auto parsed = parse_settings("{\"useProxy\": true, " + c.members + "}");
    // A missing value means the text was refused; the failure is recorded and the loop moves on so
    // the other cases still run.
    if (!parsed) {
      ADD_FAILURE() << "fell back to the defaults: " << c.label;
      continue;
    }
    Settings expected = default_settings();
    expected.useProxy = true;
    if (c.expected) c.expected(expected);
    EXPECT_TRUE(same(*parsed, expected)) << c.label;
  }
}

TEST(ParseSettings, AbsentKeysTakeTheirDefaults) {
  // Only useProxy is given, so every other field must equal its default.
  auto parsed = parse_settings(R"({"useProxy": true})");
  ASSERT_TRUE(parsed);
  Settings expected = default_settings();
  expected.useProxy = true;
  EXPECT_TRUE(same(*parsed, expected));

  // White space is allowed around the object, including CR LF and tab.
  auto empty = parse_settings(" {} \r\n\t");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(same(*empty, default_settings()));
}

TEST(ParseSettings, ReadsEveryKey) {
  // Non-ASCII text, escaped quotes inside a value and an empty password all come through
  // unchanged.
  auto parsed = parse_settings(R"({
    "gamePath": "/игры/Vintage Story",
    "selectedServer": "test",
    "minimizeOnLaunch": false,
    "useProxy": true,
    "launchArgs": "--tracelog \"x\"",
    "embers": false,
    "serverPasswords": {"test": "пароль", "gone": ""},
    "serverAddresses": {"main": "10.0.0.1:42420"},
    "serverAccess": {"test": true, "main": false}
  })");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->gamePath, "/игры/Vintage Story");
  EXPECT_EQ(parsed->selectedServer, "test");
  EXPECT_FALSE(parsed->minimizeOnLaunch);
  EXPECT_TRUE(parsed->useProxy);
  EXPECT_EQ(parsed->launchArgs, "--tracelog \"x\"");
  EXPECT_FALSE(parsed->embers);
  EXPECT_EQ(parsed->serverPasswords,
            (std::unordered_map<std::string, std::string>{{"test", "пароль"}, {"gone", ""}}));
  EXPECT_EQ(parsed->serverAddresses,
            (std::unordered_map<std::string, std::string>{{"main", "10.0.0.1:42420"}}));
  EXPECT_EQ(parsed->serverAccess,
            (std::unordered_map<std::string, bool>{{"test", true}, {"main", false}}));
}

TEST(ParseSettings, LenientWhereTheFormatAllows) {
  // Unknown keys are skipped with any value, repeated keys inside them
  // included; the same key in two different maps is fine; null gamePath is unset.
  auto parsed = parse_settings(R"({
    "gamePath": null,
    "future": {"a": [1, 2.5e300, {"b": null}], "a": "again"},
    "serverPasswords": {"main": "pw", "test": "x"},
    "serverAddresses": {"main": "10.0.0.1:1"},
    "version": 3
  })");
  ASSERT_TRUE(parsed);
  // An explicit null leaves gamePath unset, the same as leaving the key out.
  EXPECT_FALSE(parsed->gamePath.has_value());
  EXPECT_EQ(parsed->serverPasswords.at("main"), "pw");
  EXPECT_EQ(parsed->serverPasswords.size(), 2u);
  EXPECT_EQ(parsed->serverAddresses.at("main"), "10.0.0.1:1");
}

TEST(SerializeSettings, DefaultsByteForByte) {
  // The comparison is byte for byte, so any change to indentation, key order or line breaks fails
  // here.
  EXPECT_EQ(serialize_settings(default_settings()), kDefaultsText);
}

TEST(SerializeSettings, ValuesAndEscapes) {
  Settings s = default_settings();
  s.gamePath = std::string("/игры/\"q\"\\b\n\t\x01\x1f\x7f/é");
  s.selectedServer = "test";
  s.minimizeOnLaunch = false;
  s.useProxy = true;
  s.launchArgs = "a/b <c> 'd'";
  s.embers = false;
  // A non-empty map puts each member on its own line four spaces deep and closes at two spaces.
  // The carriage return in the password is escaped.
  s.serverPasswords = {{"test", "пароль\r"}};
  s.serverAddresses = {{"main", "127.0.0.1:1"}};
  s.serverAccess = {{"test", true}};
  EXPECT_EQ(serialize_settings(s),
            "{\n"
            "  \"gamePath\": \"/игры/\\\"q\\\"\\\\b\\n\\t\\u0001\\u001f\x7f/é\",\n"
            "  \"selectedServer\": \"test\",\n"
            "  \"minimizeOnLaunch\": false,\n"
            "  \"useProxy\": true,\n"
            "  \"launchArgs\": \"a/b <c> 'd'\",\n"
            "  \"embers\": false,\n"
            "  \"serverPasswords\": {\n"
            "    \"test\": \"пароль\\r\"\n"
            "  },\n"
            "  \"serverAddresses\": {\n"
            "    \"main\": \"127.0.0.1:1\"\n"
            "  },\n"
            "  \"serverAccess\": {\n"
            "    \"test\": true\n"
            "  }\n"
            "}");
}

TEST(SerializeSettings, MapsWithSeveralMembersRoundTrip) {
  Settings s = default_settings();
  s.gamePath = "/g";
  // Twenty members, with quotes in the values, exercise separators and escaping in larger maps,
  // and check that the written text parses back to the same record.
  for (int i = 0; i < 20; ++i) {
    s.serverPasswords["s" + std::to_string(i)] = "p\"" + std::to_string(i);
    s.serverAccess["s" + std::to_string(i)] = i % 2 == 0;
  }
  std::string text = serialize_settings(s);
  auto back = parse_settings(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(same(*back, s));
  // Members four spaces deep, one per line, separated by ",\n".
  std::string passwords = text.substr(text.find("\"serverPasswords\": {\n"));
  // This cuts the text down to the serverPasswords block, which ends at its closing brace line.
  passwords = passwords.substr(0, passwords.find("\n  },"));
  std::size_t lines = 0;
  // Members are counted by their newline-and-four-spaces prefix; each of the 20 ids starts with s.
  for (std::size_t at = passwords.find("\n    \"s"); at != std::string::npos;
       at = passwords.find("\n    \"s", at + 1))
    ++lines;
  EXPECT_EQ(lines, 20u);
  // The text ends at the closing brace, with no trailing newline.
  EXPECT_EQ(text.back(), '}');
}

TEST(SerializeSettings, InvalidUtf8NeverMakesTheFileUnreadable) {
  Settings s = default_settings();
  // Invalid bytes are repaired on write, one repaired sequence per bad byte: the two bad bytes
  // here come back as two, and the cut-off sequence in the password as one.
  s.gamePath = "/games/\xFF\xFE";
  s.serverPasswords["main"] = "p\xC3";
  // Three keys that are one once repaired: the one already valid is written.
  s.serverAddresses = {{"a\xFF", "1"}, {"a\xFE", "2"}, {"a\xEF\xBF\xBD", "3"}};
  // Both access keys repair to the same text, so a single member with value true remains.
  s.serverAccess = {{"b\xFF", true}, {"b\xC0", true}};
  std::string text = serialize_settings(s);
  auto back = parse_settings(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->gamePath, "/games/\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(back->serverPasswords.at("main"), "p\xEF\xBF\xBD");
  EXPECT_EQ(back->serverAddresses, (std::unordered_map<std::string, std::string>{{"a\xEF\xBF\xBD", "3"}}));
  EXPECT_EQ(back->serverAccess, (std::unordered_map<std::string, bool>{{"b\xEF\xBF\xBD", true}}));
  // One member per key in the file itself, not only after reading.
  EXPECT_EQ(text.find("\"a\xEF\xBF\xBD\""), text.rfind("\"a\xEF\xBF\xBD\""));
  EXPECT_EQ(text.find("\"b\xEF\xBF\xBD\""), text.rfind("\"b\xEF\xBF\xBD\""));
}

// CPU time of the calling thread: what a save costs, however busy the machine.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Whole seconds and the nanosecond part are summed into one duration.
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A save's cost grows with its entries, not with their square: 100,000 entries
// in each map save in well under a second of CPU; a quadratic writer takes
// minutes. The save runs on this thread, so its CPU time is the cost.
TEST(SerializeSettings, ManyMapEntriesSaveInLinearTime) {
  Settings s = default_settings();
  // Each of the three maps gets 100,000 entries. The asserted limit of 10 seconds sits far above a
  // linear save and far below a quadratic one.
  constexpr int kEntries = 100000;
  for (int i = 0; i < kEntries; ++i) {
    const std::string id = "server-" + std::to_string(i);
    s.serverPasswords[id] = "pw" + std::to_string(i);
    s.serverAddresses[id] = "10.0." + std::to_string(i % 256) + ".1:42";
    s.serverAccess[id] = i % 3 != 0;
  }
  TempDir dir;
  const auto start = thread_cpu_time();
  ASSERT_TRUE(save(s, dir / "settings.json"));
  const auto cost = thread_cpu_time() - start;
  EXPECT_LT(cost, std::chrono::seconds(10));
  // Reading the file back shows that the large save is complete and parses to the same record.
  EXPECT_TRUE(same(load_settings(dir / "settings.json"), s));
}

TEST(SettingsFile, LoadFallsBackToDefaults) {
  TempDir dir;
  // A repeated top-level key refuses the whole file, so load_settings returns the defaults, as it
  // does for a missing file or a folder at the path.
  write_text(dir / "dup.json", R"({"useProxy": true, "useProxy": true})");
  std::filesystem::create_directories(dir / "folder.json");
  for (const char* name : {"missing.json", "dup.json", "folder.json"})
    EXPECT_TRUE(same(load_settings(dir / name), default_settings())) << name;
  // A valid file is taken as written, so the fallback is not simply always used.
  write_text(dir / "ok.json", R"({"launchArgs": "-x"})");
  EXPECT_EQ(load_settings(dir / "ok.json").launchArgs, "-x");
}

// A FIFO in place of the file reads as an unreadable file, at once: start-up
// goes on with the defaults and leaves the FIFO alone.
TEST(SettingsFile, FifoGivesTheDefaultsAtOnce) {
  TempDir dir;
  test::make_fifo(dir / "settings.json");
  // loaded starts out different from the defaults, so the check below proves that load_settings
  // returned them.
  Settings loaded;
  loaded.useProxy = true;
  // Opening a FIFO for reading can block until a writer appears, so the load must come back
  // promptly even with no writer.
  ASSERT_TRUE(test::returns_promptly(dir / "settings.json",
                                     [&] { loaded = load_settings(dir / "settings.json"); }));
  EXPECT_TRUE(same(loaded, default_settings()));
  // The FIFO must still be in place afterwards; loading neither removes nor replaces it.
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "settings.json"));
}

TEST(SettingsFile, SaveCreatesTheFolderAndKeepsTheFilePrivate) {
  TempDir dir;
  // The data/Corvane folders do not exist yet, so the save must create them.
  auto path = dir / "data/Corvane/settings.json";
  Settings s = default_settings();
  s.serverPasswords["test"] = "secret";
  ASSERT_TRUE(save(s, path));
  EXPECT_EQ(read_text(path), serialize_settings(s));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // There are no permission bits for group or others, since the file holds server passwords.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // No settings.tmp is left beside the file once the save completes.
  EXPECT_FALSE(std::filesystem::exists(dir / "data/Corvane/settings.tmp"));
  EXPECT_TRUE(same(load_settings(path), s));
}

TEST(SettingsFile, SaveFailureIsReported) {
  TempDir dir;
  // A plain file where a folder is needed makes the save fail. The failure comes back as
  // not_a_directory in the expected error.
  write_text(dir / "blocker", "x");
  auto saved = save(default_settings(), dir / "blocker/settings.json");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace corvane
