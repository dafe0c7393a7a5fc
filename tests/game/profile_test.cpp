/*
 * Tests how a server profile's client settings file is found and prepared. The file name comes
 * from a search of the game's library for the longer name in UTF-16LE bytes, made by Utf16leBytes;
 * otherwise the plain name is used. prepare_server_profile creates the Mods folders and starts
 * from the profile's own usable file, or else from a seed taken from the game's own data folder.
 * It then rebuilds modPaths and copies in the login keys of the newest candidate file, ranked by
 * modification time. The Profiles fixture keeps profiles_dir() and user_mods_dir() inside a
 * TempHome, and file times are set exactly so the login ranking can be checked.
 */
#include "game/profile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "support/describe.hpp"
#include "support/command_harness.hpp"
#include "support/stand_in_game.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::StandInGame;
using test::StandInGameOptions;
using test::TempDir;
using test::TempHome;
using test::write_text;

// The plain name; it is used as the settings file name for every prepare call in these tests.
const std::string kFile = "clientsettings.json";

void set_mtime(const fs::path& file, long long seconds, long nanoseconds = 0) {
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

json logged_in(const std::string& who, bool with_mptoken = true) {
  json strings = {{"sessionkey", "key-" + who},
                  {"sessionsignature", "sig-" + who},
                  {"playeruid", "uid-" + who},
                  {"playername", who},
                  {"useremail", who + "@example.invalid"},
                  {"entitlements", ""}};
  if (with_mptoken) strings["mptoken"] = "token-" + who;
  return {{"stringSettings", strings}};
}

void write_json(const fs::path& file, const json& value) { write_text(file, value.dump()); }

json read_json(const fs::path& file) { return json::parse(read_text(file)); }

class Profiles : public ::testing::Test {
 protected:
  TempHome home;
  std::vector<ServerConfig> catalog = test::sample_catalog();
  fs::path profile(const std::string& id) { return profiles_dir() / id; }
  // The game's own data folder, under the home's config folder; it is the first candidate and the
  // seed source.
  fs::path game_data() { return home.config() / "VintagestoryData"; }

  // Runs the preparation, checks that it succeeded and returned the profile folder, then parses
  // the written file. On failure it returns a null json, so the test's later checks fail instead
  // of reading a file that is not there.
  json prepare(const std::string& id) {
    auto done = prepare_server_profile(catalog, id, kFile);
    EXPECT_TRUE(done) << (done ? "" : test::describe(done.error()));
    if (!done) return {};
    EXPECT_EQ(*done, profile(id));
    return read_json(profile(id) / kFile);
  }
};

TEST(ClientSettingsFileName, LibrarySearch) {
  using P = StandInGameOptions::LibPattern;
  struct Case {
    P pattern;
    const char* expected;
  };
  const Case cases[] = {
      {P::none, "clientsettings.json"},
      {P::even_offset, "fplayclientsettings.json"},
      {P::odd_offset, "fplayclientsettings.json"},
      {P::no_library, "clientsettings.json"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    StandInGameOptions options;
    options.lib_pattern = c.pattern;
    StandInGame game(dir / "game", options);
    EXPECT_EQ(client_settings_file_name(game.folder()), c.expected) << static_cast<int>(c.pattern);
  }
  // The name as plain single-byte text is not the pattern.
  write_text(dir / "plain/VintagestoryLib.dll", "..fplayclientsettings.json..");
  // The plain file has the name only as one byte per character, so the UTF-16LE search finds
  // nothing and the plain name is used.
  EXPECT_EQ(client_settings_file_name(dir / "plain"), "clientsettings.json");
}

// current_client_settings_file_name reads gamePath from the state on each call. With no gamePath
// set it gives the plain name.
TEST(ClientSettingsFileName, CurrentFollowsGamePath) {
  TempDir dir;
  StandInGameOptions options;
  options.lib_pattern = StandInGameOptions::LibPattern::odd_offset;
  StandInGame game(dir / "game", options);
  test::Harness h(test::sample_catalog());
  EXPECT_EQ(current_client_settings_file_name(h.state()), "clientsettings.json");
  h.state().settings.with([&](Settings& s) { s.gamePath = game.folder().string(); });
  EXPECT_EQ(current_client_settings_file_name(h.state()), "fplayclientsettings.json");
}

// Utf16leBytes yields one byte per call until it returns an empty optional; the lambda gathers all
// of them.
TEST(Utf16le, BytesOfTexts) {
  auto bytes = [](std::string_view text) {
    std::string out;
    Utf16leBytes gen(text);
    while (auto b = gen.next_utf16le_byte()) out.push_back(static_cast<char>(*b));
    return out;
  };
  EXPECT_EQ(bytes("ab"), std::string("a\0b\0", 4));
  // 24 ASCII characters make 24 two-byte units, which is 48 bytes.
  EXPECT_EQ(bytes("fplayclientsettings.json").size(), 48u);
  EXPECT_EQ(bytes("\xD0\xAF"), std::string("\x2F\x04", 2));                    // U+042F
  // For U+1F600, 0x1F600-0x10000 = 0xF600. The high surrogate is 0xD800+(0xF600>>10) = 0xD83D and
  // the low one is 0xDC00+(0xF600&0x3FF) = 0xDE00, each written low byte first.
  EXPECT_EQ(bytes("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));    // U+1F600
  EXPECT_EQ(bytes(""), "");
}

// A new profile copies the game's file but clears disabledMods. Its modPaths become "Mods"
// followed by three absolute paths: the profile's Mods folder, user mods "all", and user mods for
// the id. All three folders are created.
TEST_F(Profiles, NewProfileIsSeededFromTheGamesOwnDataFolder) {
  json own = logged_in("own");
  own["stringListSettings"] = {{"disabledMods", {"a.zip", "b.zip"}}, {"modPaths", {"Mods"}}};
  own["intSettings"] = {{"viewDistance", 512}};
  write_json(game_data() / kFile, own);

  json file = prepare("main");
  EXPECT_TRUE(fs::is_directory(profile("main") / "Mods"));
  EXPECT_TRUE(fs::is_directory(user_mods_dir() / "all"));
  EXPECT_TRUE(fs::is_directory(user_mods_dir() / "main"));
  EXPECT_EQ(file["stringListSettings"]["disabledMods"], json::array());
  EXPECT_EQ(file["stringListSettings"]["modPaths"],
            json({"Mods", path_text(profile("main") / "Mods"), path_text(user_mods_dir() / "all"),
                  path_text(user_mods_dir() / "main")}));
  EXPECT_EQ(file["intSettings"]["viewDistance"], 512);
  EXPECT_EQ(file["stringSettings"], own["stringSettings"]);
}

// With no file anywhere, the result holds only stringListSettings, with empty disabledMods and the
// four mod paths.
TEST_F(Profiles, NewProfileWithoutAnyFileIsAnEmptySeed) {
  json file = prepare("test");
  EXPECT_EQ(file, json({{"stringListSettings",
                         {{"disabledMods", json::array()},
                          {"modPaths", {"Mods", path_text(profile("test") / "Mods"),
                                        path_text(user_mods_dir() / "all"),
                                        path_text(user_mods_dir() / "test")}}}}}));
}

// An existing profile file is the base instead of the game's file. Its disabledMods stay, while
// the old modPaths are dropped and rebuilt to the same four entries.
TEST_F(Profiles, ExistingProfileKeepsItsDisabledMods) {
  write_json(profile("main") / kFile,
             {{"stringListSettings", {{"disabledMods", {"x.zip"}}, {"modPaths", {"old"}}}}});
  json file = prepare("main");
  EXPECT_EQ(file["stringListSettings"]["disabledMods"], json({"x.zip"}));
  EXPECT_EQ(file["stringListSettings"]["modPaths"][0], "Mods");
  EXPECT_EQ(file["stringListSettings"]["modPaths"].size(), 4u);
}

// A profile file that is not JSON, is not an object, is empty or is nested 200,000 levels deep is
// treated as absent. The profile is then seeded from the game's file, so bloom=false comes from
// there and disabledMods is cleared.
TEST_F(Profiles, UnusableProfileFileIsReseeded) {
  const std::pair<const char*, std::string> cases[] = {
      {"not json", "{not json"},
      {"a list", "[]"},
      {"a number", "5"},
      {"empty", ""},
      // Written back level by level, it would use up the stack.
      {"nested far too deep",
       R"({"a":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}"},
  };
  // The same two files are rewritten before each case, so the cases do not affect one another.
  for (const auto& [label, bad] : cases) {
    write_json(game_data() / kFile, {{"stringListSettings", {{"disabledMods", {"a"}}}},
                                     {"boolSettings", {{"bloom", false}}}});
    write_text(profile("main") / kFile, bad);
    json file = prepare("main");
    EXPECT_EQ(file["boolSettings"]["bloom"], false) << label;
    EXPECT_EQ(file["stringListSettings"]["disabledMods"], json::array()) << label;
  }
}

// A stringListSettings that is not an object is replaced by one holding only modPaths;
// disabledMods is not added. Other top-level keys are kept.
TEST_F(Profiles, NonObjectStringListSettingsIsReplaced) {
  write_json(profile("main") / kFile, {{"stringListSettings", 7}, {"other", true}});
  json file = prepare("main");
  EXPECT_EQ(file["stringListSettings"].size(), 1u);
  EXPECT_TRUE(file["stringListSettings"].contains("modPaths"));
  EXPECT_EQ(file["other"], true);
}

TEST_F(Profiles, NewestLoginIsHandedOver) {
  // Logged in for "test" after having logged in for "main": preparing "main" takes
  // test's account.
  write_json(profile("main") / kFile, logged_in("alice"));
  write_json(profile("test") / kFile, logged_in("bob"));
  set_mtime(profile("main") / kFile, 1'700'000'000, 5);
  set_mtime(profile("test") / kFile, 1'700'000'000, 6);
  json file = prepare("main");
  // The "test" file is 1 ns newer, so its login keys are the ones that end up in "main".
  EXPECT_EQ(file["stringSettings"], logged_in("bob")["stringSettings"]);
}

// When the prepared profile's own login is the newest, its stringSettings are left alone,
// including keys outside the login set such as language.
TEST_F(Profiles, OwnNewestLoginLeavesStringSettingsUntouched) {
  json mine = logged_in("alice");
  mine["stringSettings"]["language"] = "ru";
  write_json(profile("main") / kFile, mine);
  write_json(game_data() / kFile, logged_in("bob"));
  set_mtime(game_data() / kFile, 1'600'000'000);
  set_mtime(profile("main") / kFile, 1'700'000'000);
  json file = prepare("main");
  EXPECT_EQ(file["stringSettings"], mine["stringSettings"]);
}

TEST_F(Profiles, EqualTimesKeepTheEarlierCandidate) {
  // Candidate order: the game's own data folder, the other profiles in catalog
  // order, the prepared profile last.
  write_json(game_data() / kFile, logged_in("own"));
  write_json(profile("test") / kFile, logged_in("bob"));
  write_json(profile("main") / kFile, logged_in("alice"));
  for (auto f : {game_data() / kFile, profile("test") / kFile, profile("main") / kFile})
    set_mtime(f, 1'700'000'000, 42);
  // With all three times equal, the game's own file, which is the first candidate, wins.
  EXPECT_EQ(prepare("main")["stringSettings"]["playername"], "own");

  // Without the game's own file, the other profile beats the prepared one.
  fs::remove(game_data() / kFile);
  write_json(profile("main") / kFile, logged_in("alice"));
  for (auto f : {profile("test") / kFile, profile("main") / kFile}) set_mtime(f, 1'700'000'000, 42);
  // With the game's file removed, "test" comes before the prepared "main", so it wins the tie.
  EXPECT_EQ(prepare("main")["stringSettings"]["playername"], "bob");
}

// A login counts only if these keys are present as non-empty text. Each broken newer file is
// skipped, and the older valid login in "main" stays.
TEST_F(Profiles, EmptyOrMissingLoginKeyDoesNotCount) {
  json empty_key = logged_in("bob");
  empty_key["stringSettings"]["sessionsignature"] = "";
  json missing_key = logged_in("carol");
  missing_key["stringSettings"].erase("playeruid");
  json not_text = logged_in("dave");
  not_text["stringSettings"]["sessionkey"] = 5;

  for (const json& bad : {empty_key, missing_key, not_text}) {
    write_json(profile("main") / kFile, logged_in("alice"));
    write_json(profile("test") / kFile, bad);
    set_mtime(profile("main") / kFile, 1'600'000'000);
    set_mtime(profile("test") / kFile, 1'700'000'000);
    EXPECT_EQ(prepare("main")["stringSettings"]["playername"], "alice") << bad.dump();
  }
}

// On handover, each login key present as text is copied, even when the text is empty. A key
// missing from the source, or one that is not text there, is removed from the target. Keys outside
// the login set, such as language, stay.
TEST_F(Profiles, MissingMptokenIsRemovedAndEmptyTextsAreCopied) {
  json mine = logged_in("alice");
  mine["stringSettings"]["language"] = "ru";
  write_json(profile("main") / kFile, mine);
  json newer = logged_in("bob", /*with_mptoken=*/false);
  newer["stringSettings"]["useremail"] = "";
  newer["stringSettings"]["entitlements"] = 3;  // not a text: removed as well
  write_json(profile("test") / kFile, newer);
  set_mtime(profile("main") / kFile, 1'600'000'000);
  set_mtime(profile("test") / kFile, 1'700'000'000);

  json strings = prepare("main")["stringSettings"];
  EXPECT_EQ(strings["playername"], "bob");
  EXPECT_FALSE(strings.contains("mptoken"));
  EXPECT_FALSE(strings.contains("entitlements"));
  EXPECT_EQ(strings["useremail"], "");
  EXPECT_EQ(strings["language"], "ru");
}

// For an id outside the catalog, every catalog profile is a candidate. Its own user mods folder is
// still created and listed fourth in modPaths.
TEST_F(Profiles, ServerOutsideTheCatalogCountsEveryCatalogProfile) {
  write_json(profile("main") / kFile, logged_in("alice"));
  json file = prepare("elsewhere");
  EXPECT_EQ(file["stringSettings"]["playername"], "alice");
  EXPECT_TRUE(fs::is_directory(user_mods_dir() / "elsewhere"));
  EXPECT_EQ(file["stringListSettings"]["modPaths"][3], path_text(user_mods_dir() / "elsewhere"));
}

// The file is written with keys sorted by byte, so "Alpha" comes before lowercase keys and the
// two-byte UTF-8 key comes after the ASCII ones. It uses a two-space indent and no final line
// feed. Floating numbers keep a fraction (2.50 becomes 2.5, 1e2 becomes 100.0, 1.0 stays 1.0),
// while integers stay integers.
TEST_F(Profiles, WrittenInByteOrderWithNumberKinds) {
  write_text(profile("main") / kFile,
             "{\"zeta\":1,\"Alpha\":{\"b\":2.50,\"a\":3,\"\xD0\xAF\":1.0,\"_\":-4},"
             "\"beta\":[1e2,7],\"stringListSettings\":{\"modPaths\":[]}}");
  ASSERT_TRUE(prepare_server_profile(catalog, "main", kFile));
  // The expected paths are JSON-encoded with dump, so any escaping matches what the writer
  // produces.
  const std::string mods = json(path_text(profile("main") / "Mods")).dump();
  const std::string all = json(path_text(user_mods_dir() / "all")).dump();
  const std::string own = json(path_text(user_mods_dir() / "main")).dump();
  EXPECT_EQ(read_text(profile("main") / kFile),
            "{\n"
            "  \"Alpha\": {\n"
            "    \"_\": -4,\n"
            "    \"a\": 3,\n"
            "    \"b\": 2.5,\n"
            "    \"\xD0\xAF\": 1.0\n"
            "  },\n"
            "  \"beta\": [\n"
            "    100.0,\n"
            "    7\n"
            "  ],\n"
            "  \"stringListSettings\": {\n"
            "    \"modPaths\": [\n"
            "      \"Mods\",\n"
            "      " + mods + ",\n"
            "      " + all + ",\n"
            "      " + own + "\n"
            "    ]\n"
            "  },\n"
            "  \"zeta\": 1\n"
            "}");
}

// A file where the profile folder belongs makes folder creation fail, and the error carries a
// non-empty text.
TEST_F(Profiles, FailureToCreateModsFolderIsAnError) {
  write_text(profile("main"), "a file where the profile folder belongs");
  auto done = prepare_server_profile(catalog, "main", kFile);
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().text().empty());
}

// object_member_mut replaces a member that is not an object with an empty object, keeps an
// existing object, and creates a missing member as an empty object.
TEST(JsonHelpers, ObjectMemberMut) {
  json object = {{"a", 5}, {"b", {{"x", 1}}}};
  object_member_mut(object, "a")["y"] = 2;
  object_member_mut(object, "b")["z"] = 3;
  object_member_mut(object, "c");
  EXPECT_EQ(object, json({{"a", {{"y", 2}}}, {"b", {{"x", 1}, {"z", 3}}}, {"c", json::object()}}));
}

}  // namespace
}  // namespace corvane
