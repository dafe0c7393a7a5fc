/*
 * Exercises the CORVANE_TRY and CORVANE_TRY_OR macros through small std::expected helpers that
 * succeed or fail on a flag. The tests check three things. On success, the macro expression yields
 * the contained value. On failure, the enclosing function returns early with the error unchanged,
 * or with CORVANE_TRY_OR, with the error after it passes through a converter. Void results,
 * move-only values and nested uses behave the same way.
 */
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

// Appends name only on success, so done holds exactly the steps that ran before the first failure.
// A failing step adds nothing.
std::expected<void, std::string> step(bool ok, std::vector<std::string>& done, std::string name) {
  if (!ok) return std::unexpected(name + " failed");
  done.push_back(std::move(name));
  return {};
}

std::expected<int, std::string> twice(bool ok) {
  // On failure the macro returns number's error from twice before the doubling; on success value
  // is 7 and the result is 14.
  const int value = CORVANE_TRY(number(ok));
  return value * 2;
}

// Every step after the first failure is skipped.
std::expected<void, std::string> steps(bool first, bool second, std::vector<std::string>& done) {
  // With first false, nothing is recorded, and the early return also skips the second step and
  // "end", so done stays empty.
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
  // In each row, the failing step's name appears in the error but not in done, because step
  // returns before pushing it.
  const std::vector<Case> cases = {
      {true, true, {"first", "second", "end"}, std::nullopt},
      {true, false, {"first"}, "second failed"},
      {false, true, {}, "first failed"},
  };
  for (const Case& c : cases) {
    // A fresh list for each case keeps one row's entries out of the next.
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
    // The unique_ptr can only be moved out of the expected, so this line compiling shows that the
    // macro moves the value.
    std::unique_ptr<int> owned = CORVANE_TRY(make(ok));
    // The inner add gives 3, then add(5, 3) gives 8. With ok false, the line above has already
    // returned "none".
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

// A caller whose failures are of another kind: a code and the passed-on text.
struct Failure {
  int code;
  std::string text;
};

std::expected<int, Failure> twice_or(bool ok, int& conversions) {
  // The converter runs only on failure. It turns number's string error into the Failure this
  // function returns, and conversions counts its calls.
  const int value = CORVANE_TRY_OR(number(ok), [&](std::string text) {
    ++conversions;
    return Failure{7, std::move(text)};
  });
  return value * 2;
}

TEST(CorvaneTryOr, ConvertsOnlyAFailure) {
  int conversions = 0;
  auto passed = twice_or(true, conversions);
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(*passed, 14);
  EXPECT_EQ(conversions, 0);

  // conversions is still 0 after the success, so reaching 1 here means exactly one conversion.
  auto failed = twice_or(false, conversions);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, 7);
  EXPECT_EQ(failed.error().text, "no number");
  EXPECT_EQ(conversions, 1);
}

Failure as_failure(std::string text) { return Failure{1, "step: " + text}; }

TEST(CorvaneTryOr, VoidStepsStopAtTheFirstFailure) {
  auto run = [](bool first, bool second, std::vector<std::string>& done) -> std::expected<void, Failure> {
    // A plain function also works as the converter: "second failed" becomes "step: second failed"
    // with code 1.
    CORVANE_TRY_OR(step(first, done, "first"), as_failure);
    CORVANE_TRY_OR(step(second, done, "second"), as_failure);
    done.push_back("end");
    return {};
  };
  std::vector<std::string> done;
  EXPECT_TRUE(run(true, true, done).has_value());
  EXPECT_EQ(done, (std::vector<std::string>{"first", "second", "end"}));

  done.clear();
  auto failed = run(true, false, done);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "step: second failed");
  EXPECT_EQ(done, std::vector<std::string>{"first"});
}

TEST(CorvaneTryOr, MovesAMoveOnlyErrorIntoTheConverter) {
  using Owned = std::unique_ptr<std::string>;
  auto fail = []() -> std::expected<int, Owned> { return std::unexpected(std::make_unique<std::string>("gone")); };
  auto run = [&]() -> std::expected<int, std::string> {
    // The move-only error is moved into the converter by value, and the converter's string becomes
    // the caller's error.
    return CORVANE_TRY_OR(fail(), [](Owned text) { return "lost: " + *text; });
  };
  EXPECT_EQ(run(), std::unexpected(std::string("lost: gone")));
}

}  // namespace
}  // namespace corvane
