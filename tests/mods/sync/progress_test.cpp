/*
 * Tests the mods-progress payload and its throttling. Payloads must keep the key order phase,
 * file, done, total. ProgressEmitter takes a shell and, optionally, a clock function; the
 * throttling test drives that clock by hand and records exact payload text through TextShell. The
 * last test uses the default clock and checks the event through the plain recording shell.
 */
#include <gtest/gtest.h>

#include "core/json_text.hpp"

#include "mods/sync/progress.hpp"
#include "support/command_harness.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A shell that keeps the payload text as written.
class TextShell : public test::RecordingShell {
 public:
  // ordered_json keeps insertion order when dumped, so the recorded text shows the key order the
  // emitter wrote.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    texts.push_back(std::string(event) + " " + payload.dump());
  }
  std::vector<std::string> texts;
};

TEST(ModsProgress, PayloadKeysInOrder) {
  EXPECT_EQ(dump_json(mods_progress_value({"check", "", 0, 0})),
            R"({"phase":"check","file":"","done":0,"total":0})");
  EXPECT_EQ(dump_json(mods_progress_value({"download", "Мод \"1\".zip", 5, 10})),
            R"({"phase":"download","file":"Мод \"1\".zip","done":5,"total":10})");
}

TEST(ModsProgress, ThrottlesDownloadsButNeverChecksOrTheLast) {
  TextShell shell;
  Clock::time_point now{};
  // The lambda reads now by reference, so each advance of now moves the emitter's clock.
  ProgressEmitter emitter(&shell, [&now] { return now; });

  now += 99ms;
  emitter.emit({"download", "a.zip", 1, 10});   // 99 ms after the start: dropped
  // Being sent resets the 100 ms window, so the next download has to wait a full 100 ms from here.
  emitter.emit({"check", "", 0, 0});            // never dropped; restarts the clock
  now += 100ms;
  emitter.emit({"download", "a.zip", 2, 10});   // 100 ms: sent
  now += 50ms;
  emitter.emit({"download", "a.zip", 3, 10});   // dropped
  now += 49ms;
  emitter.emit({"download", "a.zip", 4, 10});   // 99 ms since the last sent: dropped
  now += 1ms;
  emitter.emit({"download", "a.zip", 5, 10});   // 100 ms: sent
  emitter.emit({"download", "b.zip", 10, 10});  // done == total: always sent

  std::vector<std::string> expected = {
      R"(mods-progress {"phase":"check","file":"","done":0,"total":0})",
      R"(mods-progress {"phase":"download","file":"a.zip","done":2,"total":10})",
      R"(mods-progress {"phase":"download","file":"a.zip","done":5,"total":10})",
      R"(mods-progress {"phase":"download","file":"b.zip","done":10,"total":10})",
  };
  EXPECT_EQ(shell.texts, expected);
}

TEST(ModsProgress, DefaultShellPathDeliversTheSamePayload) {
  test::RecordingShell shell;
  // No clock is passed, so the default is used; a check event is sent whatever the time.
  ProgressEmitter emitter(&shell);
  emitter.emit({"check", "", 0, 0});
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "mods-progress");
  EXPECT_EQ(events[0].payload, nlohmann::json::parse(R"({"phase":"check","file":"","done":0,"total":0})"));
}

}  // namespace
}  // namespace corvane
