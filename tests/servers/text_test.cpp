/*
 * Tests the text helpers that trim and split on space characters, multi-byte UTF-8 ones included,
 * and that break text into lines.
 */
#include <gtest/gtest.h>

#include "servers/text.hpp"

namespace corvane {
namespace {

// Space sequences are trimmed at both ends but kept inside, and a zero-width character is kept;
// splitting drops whole runs of space, so no empty tokens appear.
TEST(UnicodeSpace, TrimAndSplit) {
  EXPECT_EQ(trim_unicode_space("\xC2\x85\t x y\xE2\x80\xA8\r\n"), "x y");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80"), "");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero width: not space
  const auto tokens = split_unicode_space("  a\xC2\xA0" "b\xE2\x80\x82\xE2\x80\x82" "c ");
  EXPECT_EQ(tokens, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(split_unicode_space(" \t ").empty());
}

// Only \n ends a line, with an \r just before it dropped; a lone \r stays in the line, a final \n
// adds no empty line, and empty input gives none.
TEST(SplitLines, LineFeedsAndCarriageReturns) {
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines("a\n"), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(split_lines("a\rb\n"), (std::vector<std::string_view>{"a\rb"}));
  EXPECT_TRUE(split_lines("").empty());
}

}  // namespace
}  // namespace corvane
