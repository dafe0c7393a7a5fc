#include <gtest/gtest.h>

#include "core/text.hpp"

namespace corvane {
namespace {

TEST(UnicodeSpace, TrimAndSplit) {
  EXPECT_EQ(trim_unicode_space("\xC2\x85\t x y\xE2\x80\xA8\r\n"), "x y");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80"), "");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero width: not space
  const auto tokens = split_unicode_space("  a\xC2\xA0" "b\xE2\x80\x82\xE2\x80\x82" "c ");
  EXPECT_EQ(tokens, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(split_unicode_space(" \t ").empty());
  // An ill-formed lead byte is not read together with the space after it.
  EXPECT_EQ(split_unicode_space("a\xC2 b"), (std::vector<std::string_view>{"a\xC2", "b"}));
  EXPECT_EQ(trim_unicode_space(" \xE2\x80 "), "\xE2\x80");
}

TEST(SplitLines, LineFeedsAndCarriageReturns) {
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines("a\n"), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(split_lines("a\rb\n"), (std::vector<std::string_view>{"a\rb"}));
  EXPECT_TRUE(split_lines("").empty());
}

}  // namespace
}  // namespace corvane
