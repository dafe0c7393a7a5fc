/*
 * Checks that unicode_lower folds case by full Unicode rules, including context such as final
 * sigma, while ascii_lower changes only A to Z, and that ascii_iequals ignores case in ASCII only.
 */
#include <gtest/gtest.h>

#include "core/fold.hpp"
#include "core/text.hpp"

namespace corvane {
namespace {

TEST(Fold, UnicodeAndAsciiLowerCase) {
  struct Case {
    std::string text, unicode, ascii;
  };
  // The ASCII column keeps every non-ASCII byte unchanged, even the ill-formed one that
  // unicode_lower replaces.
  const std::vector<Case> cases = {
      {"MyMod", "mymod", "mymod"},
      {"Мод", "мод", "Мод"},
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},           // İ: i with a combining dot
      {"ΣΑΣ", "σας", "ΣΑΣ"},                          // final sigma by context
      {"ΣΑΣ ΣΑ", "σας σα", "ΣΑΣ ΣΑ"},
      {"Straße ẞ", "straße ß", "straße ẞ"},
      {"A\xFF" "B", "a\xEF\xBF\xBD" "b", "a\xFF" "b"},  // ill-formed bytes
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode_lower(c.text), c.unicode) << c.text;
    EXPECT_EQ(ascii_lower(c.text), c.ascii) << c.text;
  }
  EXPECT_TRUE(ascii_iequals("MyMod", "mymod"));
  EXPECT_FALSE(ascii_iequals("Мод", "мод"));
  EXPECT_FALSE(ascii_iequals("mod", "mods"));
}

}  // namespace
}  // namespace corvane
