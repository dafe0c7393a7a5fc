#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace corvane {
namespace {

TEST(DecodeUtf8, CodePointsAndIllFormedSpans) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xD0\xAF", 0x042F, 2, true},
      {"\xE2\x80\xA8", 0x2028, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong lead
      {"\xE0\x80\x80", 0xFFFD, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\xE2\x82x", 0xFFFD, 2, false},         // cut short: the whole start is one mark
      {"\xF0\x9F\x98", 0xFFFD, 3, false},      // truncated at the end
      {"\x80", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const Utf8Char ch = decode_utf8(c.bytes, 0);
    EXPECT_EQ(ch.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(ch.length, c.length) << c.bytes;
    EXPECT_EQ(ch.valid, c.valid) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  }
}

}  // namespace
}  // namespace corvane
