/*
 * Checks parse_json5 with tables of inputs. Accepted JSON5 text must give the expected
 * nlohmann::json value, and refused text must give an error. Infinity, NaN and out-of-range
 * numbers must come out as the matching doubles. Nesting must stop one level past kJson5MaxDepth,
 * with an error naming the byte where that level opens. Each loop echoes its input in the failure
 * message, so a failing case names itself.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/json5.hpp"

namespace corvane {
namespace {

using nlohmann::json;

TEST(Json5, ReadsTheGrammarsForms) {
  // The escape case builds its expected text with an explicit length of 14, so the NUL from \0
  // stays in. A lone or reversed surrogate escape gives U+FFFD (EF BF BD) for each escape, and a
  // repeated key keeps its last value.
  const std::vector<std::pair<std::string, json>> cases = {
      {"{}", json::object()},
      {"[]", json::array()},
      {" \t\v\f\xC2\xA0\xEF\xBB\xBF\xE2\x80\xA8 null \n", nullptr},
      {"{a:1, $b_2: true, _: false, 'single': \"double\",}", {{"a", 1}, {"$b_2", true}, {"_", false}, {"single", "double"}}},
      {"[1, 2, 3,]", {1, 2, 3}},
      {"// line\n[/* block */ 1 // tail\n]", {1}},
      {"{ключ: 'значение', \\u0061b: 1}", {{"ключ", "значение"}, {"ab", 1}}},
      {"[0x1F, -0XfF, +7, .5, 5., -0.25e2, 1E3]", {31, -255, 7, 0.5, 5.0, -25.0, 1000.0}},
      {"'\\'\\\"\\\\\\b\\f\\n\\r\\t\\v\\0\\x41\\u00e9\\q'",
       std::string("'\"\\\b\f\n\r\t\v\0A\xC3\xA9q", 14)},
      {"'a\\\nb\\\r\nc\\\xE2\x80\xA8" "d'", "abcd"},
      {"'line\xE2\x80\xA8sep'", "line\xE2\x80\xA8sep"},
      {"'\\uD83D\\uDE00'", "\xF0\x9F\x98\x80"},
      {"'\\uD83Dx'", "\xEF\xBF\xBDx"},
      {"'\\uDE00\\uD83D'", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"'\\u0000'", std::string(1, '\0')},
      {"{a:1, a:2}", {{"a", 2}}},
      {"[[[[]]]]", json::array({json::array({json::array({json::array()})})})},
  };
  for (const auto& [text, expected] : cases) {
    auto value = parse_json5(text);
    // An ASSERT, not an EXPECT, so that the dereference below never runs on an error value; the
    // parser's error text is printed with the input.
    ASSERT_TRUE(value.has_value()) << text << ": " << value.error();
    EXPECT_EQ(*value, expected) << text;
  }
}

TEST(Json5, SpecialNumbers) {
  // value() throws if parsing fails, which gtest reports as a failure of this test. 1e400
  // overflows a double to infinity.
  auto value = parse_json5("[Infinity, -Infinity, NaN, +NaN, 1e400, 18446744073709551615]").value();
  EXPECT_TRUE(std::isinf(value[0].get<double>()) && value[0].get<double>() > 0);
  EXPECT_TRUE(std::isinf(value[1].get<double>()) && value[1].get<double>() < 0);
  EXPECT_TRUE(std::isnan(value[2].get<double>()));
  EXPECT_TRUE(std::isnan(value[3].get<double>()));
  EXPECT_TRUE(std::isinf(value[4].get<double>()));
  // get<double> compares the last element with the double nearest UINT64_MAX, whichever numeric
  // type the parser stored.
  EXPECT_EQ(value[5].get<double>(), 18446744073709551615.0);
}

TEST(Json5, RefusesWhatTheGrammarDoesNot) {
  const std::vector<std::string> refused = {
      "",        "   ",      "{",          "[1,,]",     "[,]",       "{,}",
      "{a:1,,}", "{a}",      "{1:2}",      "{'a' 1}",   "[1 2]",     "01",
      "1.e",     "0x",       "1a",         ".",         "+",         "'\\1'",
      "'\\x4'",  "'\\u12'",  "'a\nb'",     "'open",     "\"mixed'",  "/* open",
      "[1]]",    "{} {}",    "nul",        "True",      "undefined", "{a-b:1}",
      "{\\u0031a:1}", "inf", "'\xC3'",     "[1] // ok\n x",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_json5(text).has_value()) << text;
}

// `depth` containers, alternating arrays and objects from the outside in.
std::string nested(std::size_t depth) {
  std::string open, close;
  for (std::size_t k = 0; k < depth; ++k) {
    // Even levels open an array and odd levels open an object with key a, each closer prepended.
    // For example, nested(3): open "[{a:[", close "]}]", result "[{a:[1]}]".
    open += k % 2 == 0 ? "[" : "{a:";
    close.insert(close.begin(), k % 2 == 0 ? ']' : '}');
  }
  return open + "1" + close;
}

TEST(Json5, NestingIsCappedAtTheLimit) {
  auto deepest = parse_json5(nested(kJson5MaxDepth));
  ASSERT_TRUE(deepest.has_value()) << deepest.error();
  EXPECT_TRUE(deepest->is_array());

  // One level more fails where that level opens, whatever follows.
  const std::vector<std::pair<std::string, std::size_t>> deeper = {
      {nested(kJson5MaxDepth + 1), 256 * 1 + 256 * 3},
      {std::string(1 << 20, '['), kJson5MaxDepth},
  };
  // With kJson5MaxDepth + 1 levels, the extra level is the array at k = 512. Before it come 256
  // one-byte "[" and 256 three-byte "{a:", so it opens at byte 256 + 768 = 1024. A run of '['
  // fails at byte kJson5MaxDepth, the first bracket past the limit, so the parser stops before
  // reading the rest of the megabyte.
  for (const auto& [text, at] : deeper) {
    auto value = parse_json5(text);
    ASSERT_FALSE(value.has_value());
    // The literal 512 ties the message text to the limit's present value.
    EXPECT_EQ(value.error(), "nesting deeper than 512 levels at byte " + std::to_string(at));
  }
}

}  // namespace
}  // namespace corvane
