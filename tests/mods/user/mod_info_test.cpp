/*
 * Tests parse_mod_info, which reads a modinfo.json text as JSON5 into a ModInfo and falls back on
 * the file's stem for missing or mistyped fields. It also tests read_mod_info, which does the same
 * for a mod zip on disk, and the fixed member order of mod_info_json.
 */
#include <gtest/gtest.h>

#include "mods/user/mod_info.hpp"
#include "mods/zip_builder.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

// The single failure text parse_mod_info gives for any text it cannot use.
const std::string kUnreadable = "Не удалось прочитать modinfo.json";

struct ParseCase {
  const char* label;
  std::string text;
  std::string stem;
  std::optional<ModInfo> expected;  // nullopt: unreadable
};

// `levels` arrays nested in one another.
std::string deep(std::size_t levels) {
  // deep(2) gives "[[]]".
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(ParseModInfo, FieldsDefaultsAndRefusals) {
  // Fields are modId, name, version, side and requiredOnServer. modId defaults to the stem
  // lower-cased and name to the stem; side is lower-cased and defaults to "universal";
  // requiredOnServer defaults to true. Only values of the right JSON type are taken.
  const std::vector<ParseCase> cases = {
      {"all fields", R"({"modid":"Mod1","name":"Mod One","version":"1.2","side":"Client","requiredOnServer":false})",
       "file", ModInfo{"Mod1", "Mod One", "1.2", "client", false}},
      {"defaults from the stem", "{}", "Better-Ruins",
       ModInfo{"better-ruins", "Better-Ruins", "", "universal", true}},
      {"keys in any case", R"({"ModID":"MyMod","SIDE":"Server"})", "x",
       ModInfo{"MyMod", "x", "", "server", true}},
      {"a number is no id", R"({"modid":42,"name":["n"]})", "Stem",
       ModInfo{"stem", "Stem", "", "universal", true}},
      {"text false is no boolean", R"({"requiredOnServer":"false"})", "s",
       ModInfo{"s", "s", "", "universal", true}},
      {"non-ASCII stem and side", R"({"side":"ΣΑΣ"})", "Мод",
       ModInfo{"мод", "Мод", "", "σας", true}},
      {"empty texts are values", R"({"modid":"","version":""})", "s",
       ModInfo{"", "s", "", "universal", true}},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{modid:'a'}", "s",
       ModInfo{"a", "s", "", "universal", true}},
      {"JSON5", "// head\n{modid: 'five', /* c */ name: \"N\",\n version: '2',}\n", "s",
       ModInfo{"five", "N", "2", "universal", true}},
      {"a repeated key keeps the later value", R"({"modid":"a","modid":"b"})", "s",
       ModInfo{"b", "s", "", "universal", true}},
      {"ModId and modid: modid wins", R"({"modid":"lower","ModId":"mixed"})", "s",
       ModInfo{"lower", "s", "", "universal", true}},
      {"MODID and ModId: ModId wins", R"({"ModId":"mixed","MODID":"upper"})", "s",
       ModInfo{"mixed", "s", "", "universal", true}},
      {"an array", "[1,2]", "s", std::nullopt},
      {"null", "null", "s", std::nullopt},
      {"not JSON5", "{modid: }", "s", std::nullopt},
      {"a byte-order mark later", "{}\xEF\xBB\xBF", "s", ModInfo{"s", "s", "", "universal", true}},
      // The object is one level; 512 in all are read, 513 are not.
      {"512 levels", R"({"modid":"deep","x":)" + deep(511) + "}", "s",
       ModInfo{"deep", "s", "", "universal", true}},
      {"513 levels", R"({"modid":"deep","x":)" + deep(512) + "}", "s", std::nullopt},
  };
  // Key matching prefers the exact lower-case spelling, then ModId, then other cases; leading
  // byte-order marks are skipped. An expected nullopt means the call must fail with kUnreadable.
  for (const auto& c : cases) {
    auto info = parse_mod_info(c.text, c.stem);
    if (c.expected) {
      ASSERT_TRUE(info.has_value()) << c.label;
      EXPECT_EQ(*info, *c.expected) << c.label;
    } else {
      ASSERT_FALSE(info.has_value()) << c.label;
      EXPECT_EQ(info.error(), kUnreadable) << c.label;
    }
  }
}

TEST(ReadModInfo, StemDefaultsAndFailures) {
  test::TempDir dir;
  // The stem drops only the last extension: "Some.Mod.zip" gives name "Some.Mod" and id
  // "some.mod".
  test::write_text(dir / "Some.Mod.zip", test::build_zip({{"modinfo.json", "{}", true}}));
  auto info = read_mod_info(dir / "Some.Mod.zip");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->modId, "some.mod");
  EXPECT_EQ(info->name, "Some.Mod");

  // Valid JSON only after the first MiB.
  std::string big = std::string(1 << 20, ' ') + "{}";
  test::write_text(dir / "big.zip", test::build_zip({{"modinfo.json", big, true}}));
  EXPECT_EQ(read_mod_info(dir / "big.zip").error(), kUnreadable);

  test::write_text(dir / "text.zip", "plain text");
  // A file that is no zip gives the archive reader's own text, not kUnreadable.
  EXPECT_EQ(read_mod_info(dir / "text.zip").error(), "Это не архив мода");
}

TEST(ModInfoJson, MembersInOrder) {
  // Keys come out as modId and requiredOnServer, in the struct's order rather than sorted.
  EXPECT_EQ(mod_info_json(ModInfo{"id", "Имя", "1", "client", false}).dump(),
            R"({"modId":"id","name":"Имя","version":"1","side":"client","requiredOnServer":false})");
}

}  // namespace
}  // namespace corvane
