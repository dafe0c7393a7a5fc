/*
 * Tests the mods state, the set of managed file names, through parsing, writing and loading or
 * saving a file. Parsing turns any malformed or unexpected form into an empty set rather than an
 * error, while saving reports failure.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "mods/sync/state.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

using Names = std::set<std::string>;

TEST(ModsStateParse, AcceptedAndRejectedForms) {
  struct Case {
    std::string text;
    Names names;
  } cases[] = {
      {R"({"managed":["b.zip","a.zip"]})", {"a.zip", "b.zip"}},
      {" {\n\t\"managed\" : [ \"a.zip\" , \"a.zip\" ] }\r\n", {"a.zip"}},
      {R"({"other":{"x":1,"x":2},"managed":["a.zip"]})", {"a.zip"}},
      {R"([["a.zip","b.zip"]])", {"a.zip", "b.zip"}},
      {R"({})", {}},
      {"null", {}},
      {R"({"managed":["a.zip"],"managed":["b.zip"]})", {}},
      {R"({"managed":["a.zip",1]})", {}},
      {R"({"managed":"a.zip"})", {}},
      {R"({"managed":["a.zip"]} x)", {}},
      {R"([])", {}},
      {R"([["a.zip"],["b.zip"]])", {}},
      {"", {}},
      {"{\"managed\":[\"\xFF.zip\"]}", {}},
  };
  // Repeated names collapse into the set; a repeated key elsewhere is tolerated, but a repeated
  // "managed" key, a non-string item, trailing text or invalid UTF-8 makes the whole parse empty.
  for (const auto& c : cases) EXPECT_EQ(parse_mods_state(c.text).managed, c.names) << c.text;
}

TEST(ModsStateWrite, SortedUniquePrettyWithoutFinalNewline) {
  ModsState state;
  state.managed = {"b.zip", "B.zip", "a\"q.zip", "a.zip"};
  // Names are ordered by bytes: "B.zip" first, then '"' (0x22) before '.' (0x2E) puts "a\"q.zip"
  // ahead of "a.zip".
  EXPECT_EQ(serialize_mods_state(state),
            "{\n  \"managed\": [\n    \"B.zip\",\n    \"a\\\"q.zip\",\n    \"a.zip\",\n"
            "    \"b.zip\"\n  ]\n}");
  EXPECT_EQ(serialize_mods_state({}), "{\n  \"managed\": []\n}");
}

TEST(ModsStateFile, RoundTripAndFailures) {
  test::TempDir dir;
  ModsState state;
  state.managed = {"Мод.zip", "z.zip"};
  ASSERT_TRUE(save_mods_state(dir / "mods-state.json", state));
  EXPECT_EQ(load_mods_state(dir / "mods-state.json").managed, state.managed);
  EXPECT_TRUE(load_mods_state(dir / "missing.json").managed.empty());

  // A missing parent folder is not created; the save fails with a non-empty message.
  auto failed = save_mods_state(dir / "no-such-folder" / "mods-state.json", state);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
}

}  // namespace
}  // namespace corvane
