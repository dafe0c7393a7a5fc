/*
 * Checks read_args, which reads a command's named arguments out of a Call's JSON and, at the first
 * one it cannot read, refuses the call through the Call's Responder. RecordingResponder turns each
 * answer into a string, so a test can see that a refused call got exactly one refusal and a read
 * call got none. read_three builds the Call, reads three arguments and unpacks the resulting tuple
 * into a plain struct.
 */
#include "core/call.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

using nlohmann::json;

// Records every answer the call gets.
class RecordingResponder : public Responder {
 public:
  void resolve(nlohmann::ordered_json) override { answers.push_back("resolve"); }
  void reject(const CommandError&) override { answers.push_back("reject"); }
  void refuse(std::string text) override { answers.push_back("refuse: " + text); }
  std::vector<std::string> answers;
};

struct Read {
  std::string file;
  std::uint32_t count;
  std::optional<bool> proxy;
};

// Reads three arguments as a command would; what it read, or nothing when refused.
std::optional<Read> read_three(const json& args, RecordingResponder& reply) {
  // The shared_ptr's deleter does nothing, so the Call can point at the caller's stack-owned
  // responder without freeing it; reply must outlive the Call.
  Call call{"move_user_mod", args, nullptr, std::shared_ptr<Responder>(&reply, [](Responder*) {})};
  // The order of the argument readers fixes the order of the tuple; read is empty once a refusal
  // has been sent.
  auto read = read_args(call, string_arg("file"), u32_arg("count"), optional_bool_arg("proxy"));
  if (!read) return std::nullopt;
  auto [file, count, proxy] = std::move(*read);
  return Read{file, count, proxy};
}

TEST(ReadArgs, TheFirstUnreadableArgumentRefusesTheCallOnce) {
  struct Case {
    const char* args;
    std::optional<std::string> refusal;  // none: read
  };
  const Case cases[] = {
      {R"({"file": "a.zip", "count": 3})", std::nullopt},
      {R"({"file": "a.zip", "count": 3, "proxy": null, "extra": 1})", std::nullopt},
      {R"({"count": 3})", "invalid args `file` for command `move_user_mod`: missing required key"},
      // Every argument is wrong: only the first is named.
      {R"({"file": 1, "count": "3", "proxy": "yes"})",
       "invalid args `file` for command `move_user_mod`: expected a string, found number"},
      {R"({"file": "a.zip", "count": -1, "proxy": "yes"})",
       "invalid args `count` for command `move_user_mod`: expected an unsigned 32-bit integer, found number"},
      {R"({"file": "a.zip", "count": 3, "proxy": 0})",
       "invalid args `proxy` for command `move_user_mod`: expected a boolean, found number"},
      {R"([])", "invalid args `file` for command `move_user_mod`: missing required key"},
  };
  for (const Case& c : cases) {
    RecordingResponder reply;
    auto read = read_three(json::parse(c.args), reply);
    if (c.refusal) {
      EXPECT_FALSE(read) << c.args;
      EXPECT_EQ(reply.answers, std::vector<std::string>{"refuse: " + *c.refusal}) << c.args;
    } else {
      ASSERT_TRUE(read) << c.args;
      // A successful read answers nothing by itself: resolving or rejecting is left to the
      // command.
      EXPECT_TRUE(reply.answers.empty()) << c.args;
    }
  }
}

TEST(ReadArgs, GivesTheValuesInTheirOrder) {
  RecordingResponder reply;
  // Keys given out of order still come back in reader order, and 4294967295, the top of the
  // unsigned 32-bit range, is accepted.
  auto read = read_three(json::parse(R"({"proxy": false, "count": 4294967295, "file": "b.zip"})"), reply);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->file, "b.zip");
  EXPECT_EQ(read->count, 4294967295u);
  EXPECT_EQ(read->proxy, false);

  // reply is reused, so its still-empty answers show that neither read refused; an absent proxy
  // reads as nullopt, not false.
  read = read_three(json::parse(R"({"file": "c.zip", "count": 0})"), reply);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->proxy, std::nullopt);
  EXPECT_TRUE(reply.answers.empty());
}

}  // namespace
}  // namespace corvane
