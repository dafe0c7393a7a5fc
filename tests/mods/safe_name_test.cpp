/*
 * Checks is_safe_mod_file_name against a table of names. A safe name is one plain .zip file name,
 * with any case in the extension. It has no path separator, drive colon, leading dot, "..",
 * control character or invalid UTF-8, and is at most 255 bytes long.
 */
#include <gtest/gtest.h>

#include "mods/safe_name.hpp"

namespace corvane {
namespace {

// Lengths count bytes, not characters: 251 'n' plus ".zip" makes 255 and passes, and so do 124
// 'n', the two-byte Cyrillic letter, 125 'n' and ".zip", which also total 255.
TEST(SafeModFileName, Table) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"mod.zip", true},
      {"Mod.ZIP", true},
      {"a.zip", true},
      {"Мод с пробелом.zip", true},
      {"x.Zip", true},
      {".zip", false},
      {"zip", false},
      {".hidden.zip", false},
      {"a.zip.part", false},
      {"a.rar", false},
      {"../e.zip", false},
      {"a..b.zip", false},
      {"dir/e.zip", false},
      {"dir\\e.zip", false},
      {"c:e.zip", false},
      {"line\nfeed.zip", false},
      {std::string("nul\0x.zip", 9), false},
      {"tab\t.zip", false},
      {"del\x7f.zip", false},
      {"nel\xC2\x85.zip", false},   // U+0085
      {"c1\xC2\x9F.zip", false},    // U+009F
      {"nbsp\xC2\xA0.zip", true},   // U+00A0 is printable
      {"bad\xFF.zip", false},       // not UTF-8
      {"folder/", false},
      {std::string(251, 'n') + ".zip", true},    // 255 bytes: the longest a file system holds
      {std::string(252, 'n') + ".zip", false},
      {std::string(124, 'n') + "\xD0\xB6" + std::string(125, 'n') + ".zip", true},  // 255 bytes
      {std::string(125, 'n') + "\xD0\xB6" + std::string(125, 'n') + ".zip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_mod_file_name(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace corvane
