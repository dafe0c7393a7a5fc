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
  // The last line loses its '\r' even without a line feed after it.
  EXPECT_EQ(split_lines("a\r\nb\r"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(split_lines("\r"), (std::vector<std::string_view>{""}));
  EXPECT_TRUE(split_lines("").empty());
}

TEST(ParseDecimal, DigitsOnlyAndWithinSixtyFourBits) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"007", 7},
      {"65535", 65535},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // one past the largest
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // a non-ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.expected) << c.text;
}

TEST(ParseU64, OnePlusSignAllowed) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"+18446744073709551615", UINT64_MAX},
      {"+18446744073709551616", std::nullopt},
      {"++1", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {" +1", std::nullopt},
      {"+ 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_u64(c.text), c.expected) << c.text;
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("TTL=64 Zip.ZIP @[`{"), "ttl=64 zip.zip @[`{");
  // Bytes of UTF-8 text are left alone: "Ё" (D0 81) and "İ" (C4 B0) keep their case.
  EXPECT_EQ(ascii_lower("\xD0\x81\xC4\xB0"), "\xD0\x81\xC4\xB0");
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(ascii_iequals("ttl", "ttl="));
  EXPECT_FALSE(ascii_iequals("\xD0\x81", "\xD1\x91"));  // Ё and ё differ beyond ASCII
  EXPECT_TRUE(ascii_iequals("", ""));
}

}  // namespace
}  // namespace corvane
