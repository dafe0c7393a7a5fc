/*
 * Checks parse_server_catalog, which turns a JSON list of server entries into ServerConfig values
 * or a description of why the list was refused. The result is used like std::expected: it tests
 * true on success, is dereferenced for the vector of entries, and gives error() otherwise. The
 * tests cover the list compiled into the program, every key an entry can carry, optional and
 * unknown keys, and a table of invalid lists whose error text must name the key or the entry at
 * fault.
 */
#include <gtest/gtest.h>

#include "core/build_config.hpp"
#include "model/catalog.hpp"

namespace corvane {
namespace {

// The list compiled in is whatever the community puts into config/: it reads,
// and names at least one server.
TEST(ServerCatalog, TheBuiltInListReads) {
  // Only reading and non-emptiness are checked, because the contents of build::kServersJson are
  // free to change.
  auto catalog = parse_server_catalog(build::kServersJson);
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_FALSE(catalog->empty());
}

TEST(ServerCatalog, EveryKeyOfAServer) {
  // Two entries cover every key: the first sets all optional texts and flags, and the second
  // leaves proxyAddress and modsFolder out so that they come back empty.
  auto catalog = parse_server_catalog(R"([
    {"id": "main", "name": "Игровой сервер", "address": "203.0.113.5",
     "proxyAddress": "203.0.113.6", "modsArchive": "https://example.test/mods.zip",
     "modsFolder": "0000000000000000000000000000000000", "restricted": false, "listed": true},
    {"id": "test", "name": "Тестовый сервер", "address": "203.0.113.5:9020",
     "modsArchive": "https://example.test/archive", "restricted": true, "modsPassword": true}
  ])");
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ(catalog->size(), 2u);
  const ServerConfig& main = (*catalog)[0];
  const ServerConfig& test = (*catalog)[1];

  EXPECT_EQ(main.id, "main");
  EXPECT_EQ(main.name, "Игровой сервер");
  EXPECT_EQ(main.address, "203.0.113.5");
  EXPECT_EQ(main.proxyAddress, "203.0.113.6");
  EXPECT_EQ(main.modsArchive, "https://example.test/mods.zip");
  EXPECT_EQ(main.modsFolder, "0000000000000000000000000000000000");
  EXPECT_FALSE(main.restricted);
  EXPECT_TRUE(main.listed);
  // modsPassword is absent from the first entry, so it takes its default of false.
  EXPECT_FALSE(main.modsPassword);

  EXPECT_EQ(test.id, "test");
  EXPECT_EQ(test.address, "203.0.113.5:9020");
  EXPECT_FALSE(test.proxyAddress);
  EXPECT_EQ(test.modsArchive, "https://example.test/archive");
  EXPECT_FALSE(test.modsFolder);
  EXPECT_TRUE(test.restricted);
  // listed is absent from the second entry and defaults to false.
  EXPECT_FALSE(test.listed);
  EXPECT_TRUE(test.modsPassword);
}

TEST(ServerCatalog, OptionalKeysAndUnknownKeys) {
  // Setting an optional text to null counts as leaving it out. Keys the parser does not know are
  // skipped whatever their value, nested objects included.
  auto catalog = parse_server_catalog(R"([
    {"id": "a", "name": "A", "address": "h", "restricted": false,
     "proxyAddress": null, "modsArchive": null, "modsFolder": null,
     "colour": {"x": [1, 2]}, "comment": null},
    {"restricted": true, "address": "h:1", "name": "B", "id": "b", "listed": false,
     "modsPassword": true, "proxyAddress": "p"}
  ])");
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ(catalog->size(), 2u);
  const auto& a = (*catalog)[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_FALSE(a.proxyAddress);
  EXPECT_FALSE(a.modsArchive);
  EXPECT_FALSE(a.modsFolder);
  // listed and modsPassword default to false when they are missing.
  EXPECT_FALSE(a.listed);
  EXPECT_FALSE(a.modsPassword);
  const auto& b = (*catalog)[1];
  EXPECT_EQ(b.id, "b");  // order of the list kept, order of keys free
  EXPECT_EQ(b.proxyAddress, "p");
  EXPECT_TRUE(b.modsPassword);
  EXPECT_TRUE(b.restricted);

  // An empty list, even padded with spaces, is a valid catalog with no servers.
  auto empty = parse_server_catalog(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ServerCatalog, InvalidListsAreRefusedWithADescription) {
  // ok holds the members of one valid entry without its braces, so each case can wrap it and add a
  // single defect.
  const std::string ok = R"("id": "a", "name": "A", "address": "h", "restricted": false)";
  struct Case {
    const char* label;
    std::string text;
    const char* mentions;  // a part of the description
  };
  // Keys are named in backticks and entries by their position counted from 1, so the second entry
  // reads as entry 2. A repeated key is refused even when the parser does not know it, and text
  // after a NUL byte is refused rather than ignored.
  const Case cases[] = {
      {"repeated key", "[{" + ok + R"(, "id": "b"}])", "`id`"},
      {"repeated key in the second entry",
       "[{" + ok + "}, {" + ok + R"(, "listed": true, "listed": true}])", "entry 2"},
      {"repeated unknown key", "[{" + ok + R"(, "x": 1, "x": 2}])", "`x`"},
      {"missing id", R"([{"name": "A", "address": "h", "restricted": false}])", "`id`"},
      {"missing restricted", R"([{"id": "a", "name": "A", "address": "h"}])", "`restricted`"},
      {"null name", R"([{"id": "a", "name": null, "address": "h", "restricted": false}])",
       "`name`"},
      {"number address", R"([{"id": "a", "name": "A", "address": 1, "restricted": false}])",
       "`address`"},
      {"text flag", "[{" + ok + R"(, "listed": "yes"}])", "`listed`"},
      {"null flag", "[{" + ok + R"(, "modsPassword": null}])", "`modsPassword`"},
      {"number optional text", "[{" + ok + R"(, "modsFolder": 7}])", "`modsFolder`"},
      {"second entry broken", "[{" + ok + R"(}, {"id": "b"}])", "entry 2"},
      {"entry not an object", "[{" + ok + "}, 5]", "entry 2"},
      {"not a list", "{" + ok + "}", "expected a list"},
      {"syntax", "[{" + ok + "}", "parse error"},
      {"trailing text", "[{" + ok + "}] []", "parse error"},
      {"text after a NUL byte", "[{" + ok + "}]" + std::string(1, '\0') + "[", "NUL"},
      {"invalid UTF-8", "[{" + ok + ", \"note\": \"\xFF\"}]", "parse error"},
  };
  for (const auto& c : cases) {
    auto catalog = parse_server_catalog(c.text);
    // Each case must fail, and its description must contain the mentions fragment; the label tells
    // which case broke.
    ASSERT_FALSE(catalog) << c.label;
    EXPECT_NE(catalog.error().find(c.mentions), std::string::npos)
        << c.label << ": " << catalog.error();
  }
}

}  // namespace
}  // namespace corvane
