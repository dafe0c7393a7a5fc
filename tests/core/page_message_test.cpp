/*
 * Checks read_page_message, which takes raw text and the expected secret and yields an optional
 * message with kind, name and args. The first test lists texts that must give no message: broken
 * JSON, non-objects, and an absent, non-text or inexact "s" member. The second test checks what
 * accepted objects yield, including defaults for absent or wrongly typed members.
 */
#include "core/page_message.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using nlohmann::json;

TEST(ReadPageMessage, OnlyAnObjectWithTheSecret) {
  const std::pair<const char*, const char*> refused[] = {
      {"not json", "{\"s\":\"k3y\""},
      {"empty", ""},
      {"a list", R"(["k3y"])"},
      {"a text", R"("k3y")"},
      {"no secret", R"({"k":"invoke","n":"get_state"})"},
      {"secret not a text", R"({"s":["k3y"],"k":"invoke"})"},
      {"another secret", R"({"s":"k3y2","k":"invoke"})"},
      {"part of the secret", R"({"s":"k3","k":"invoke"})"},
      {"secret with a NUL after it", R"({"s":"k3y\u0000","k":"invoke"})"},
      {"member names are case-sensitive", R"({"S":"k3y","k":"invoke"})"},
  };
  for (const auto& [label, text] : refused) EXPECT_FALSE(read_page_message(text, "k3y")) << label;
}

TEST(ReadPageMessage, KindNameAndArguments) {
  struct Case {
    const char* label;
    const char* text;
    const char* kind;
    const char* name;
    json args;
  };
  // Member order does not matter. An absent "a" becomes an empty object, while an explicit null
  // stays null. A kind or name of another JSON type reads as an empty string instead of refusing
  // the message. Escapes in the secret are decoded before comparing.
  const Case cases[] = {
      {"a call", R"({"s":"k3y","k":"invoke","n":"set_client_setting","a":{"key":"bloom","value":true}})",
       "invoke", "set_client_setting", {{"key", "bloom"}, {"value", true}}},
      {"a window operation without arguments", R"({"k":"op","n":"minimize","s":"k3y"})", "op", "minimize",
       json::object()},
      {"arguments of any kind are kept", R"({"s":"k3y","k":"invoke","n":"x","a":[1,null]})", "invoke", "x",
       json::array({1, nullptr})},
      {"null arguments stay null", R"({"s":"k3y","k":"invoke","n":"x","a":null})", "invoke", "x", nullptr},
      {"kind and name that are no texts are empty", R"({"s":"k3y","k":1,"n":{"a":"b"}})", "", "",
       json::object()},
      {"escapes are read", R"({"s":"k\u0033y","k":"inv\u006fke","n":"get_\u0073tate"})", "invoke", "get_state",
       json::object()},
  };
  for (const Case& c : cases) {
    auto message = read_page_message(c.text, "k3y");
    // Stops the case before message is dereferenced.
    ASSERT_TRUE(message) << c.label;
    EXPECT_EQ(message->kind, c.kind) << c.label;
    EXPECT_EQ(message->name, c.name) << c.label;
    EXPECT_EQ(message->args, c.args) << c.label;
  }
}

}  // namespace
}  // namespace corvane
