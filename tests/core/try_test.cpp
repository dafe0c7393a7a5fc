#include "core/try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace corvane {
namespace {

std::expected<int, std::string> number(bool ok) {
  if (!ok) return std::unexpected(std::string("no number"));
  return 7;
}

std::expected<void, std::string> step(bool ok, std::vector<std::string>& done, std::string name) {
  if (!ok) return std::unexpected(name + " failed");
  done.push_back(std::move(name));
  return {};
}

std::expected<int, std::string> twice(bool ok) {
  const int value = CORVANE_TRY(number(ok));
  return value * 2;
}

// Every step after the first failure is skipped.
std::expected<void, std::string> steps(bool first, bool second, std::vector<std::string>& done) {
  CORVANE_TRY(step(first, done, "first"));
  CORVANE_TRY(step(second, done, "second"));
  done.push_back("end");
  return {};
}

TEST(CorvaneTry, GivesTheValueOnSuccess) {
  auto result = twice(true);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 14);
}

TEST(CorvaneTry, PassesTheErrorUpUnchanged) {
  auto result = twice(false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no number");
}

TEST(CorvaneTry, VoidResultsStopAtTheFirstFailure) {
  struct Case {
    bool first, second;
    std::vector<std::string> done;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {true, true, {"first", "second", "end"}, std::nullopt},
      {true, false, {"first"}, "second failed"},
      {false, true, {}, "first failed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> done;
    auto result = steps(c.first, c.second, done);
    EXPECT_EQ(done, c.done);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

TEST(CorvaneTry, MovesMoveOnlyValuesAndNests) {
  auto make = [](bool ok) -> std::expected<std::unique_ptr<int>, std::string> {
    if (!ok) return std::unexpected(std::string("none"));
    return std::make_unique<int>(5);
  };
  auto add = [](int a, int b) -> std::expected<int, std::string> { return a + b; };
  auto run = [&](bool ok) -> std::expected<int, std::string> {
    std::unique_ptr<int> owned = CORVANE_TRY(make(ok));
    return CORVANE_TRY(add(*owned, CORVANE_TRY(add(1, 2))));
  };
  EXPECT_EQ(run(true), 8);
  EXPECT_EQ(run(false), std::unexpected(std::string("none")));
}

TEST(CorvaneTry, TheErrorConvertsToTheCallersExpected) {
  // The caller's value type differs; the error passes through as it is.
  auto run = [](bool ok) -> std::expected<std::string, std::string> {
    const int value = CORVANE_TRY(number(ok));
    return std::to_string(value);
  };
  EXPECT_EQ(run(true), "7");
  EXPECT_EQ(run(false).error(), "no number");
}

}  // namespace
}  // namespace corvane
