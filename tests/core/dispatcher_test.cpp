/*
 * Tests the command dispatcher through a test Harness: match_command maps a page's command name to
 * a CommandId, the harness routes each call to the handler set in its table, and the answer comes
 * back as a value, a command error or a refusal. Test handlers stand in for real commands; they
 * read arguments with read_args and run their bodies through run_task, run_task_with_job,
 * run_task_step, run_job or run_inline. The cases check exact name matching, argument reading, how
 * each kind of thrown value is answered on each kind of thread, that the runtime keeps serving
 * afterwards, and that two calls run at once. Each test sets its handlers on a fresh Harness, and
 * rendezvous must be set before meeting_job runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "core/dispatcher.hpp"
#include "support/command_harness.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using test::Answer;
using test::Harness;

// The page's names of the commands, each with the command it starts.
const std::pair<std::string_view, CommandId> kCommands[] = {
    {"get_state", CommandId::get_state},
    {"select_server", CommandId::select_server},
    {"update_settings", CommandId::update_settings},
    {"set_server_password", CommandId::set_server_password},
    {"ping_servers", CommandId::ping_servers},
    {"server_status", CommandId::server_status},
    {"choose_game_folder", CommandId::choose_game_folder},
    {"get_client_settings", CommandId::get_client_settings},
    {"set_client_setting", CommandId::set_client_setting},
    {"launch", CommandId::launch},
    {"force_close_game", CommandId::force_close_game},
    {"clear_cache", CommandId::clear_cache},
    {"open_logs_folder", CommandId::open_logs_folder},
    {"open_screenshots_folder", CommandId::open_screenshots_folder},
    {"sync_mods", CommandId::sync_mods},
    {"list_user_mods", CommandId::list_user_mods},
    {"add_user_mod", CommandId::add_user_mod},
    {"move_user_mod", CommandId::move_user_mod},
    {"remove_user_mod", CommandId::remove_user_mod},
    {"install_optional_mod", CommandId::install_optional_mod},
    {"fetch_news", CommandId::fetch_news},
    {"fetch_article", CommandId::fetch_article},
    {"fetch_wiki_index", CommandId::fetch_wiki_index},
    {"fetch_wiki_page", CommandId::fetch_wiki_page},
    {"fetch_rules", CommandId::fetch_rules},
    {"map_embed_url", CommandId::map_embed_url},
    {"open_map", CommandId::open_map},
    {"open_url", CommandId::open_url},
    {"list_screenshots", CommandId::list_screenshots},
    {"screenshot_thumbnail", CommandId::screenshot_thumbnail},
    {"delete_screenshot", CommandId::delete_screenshot},
    {"check_update", CommandId::check_update},
    {"install_update", CommandId::install_update},
};

TEST(MatchCommand, EveryNameStartsItsCommand) {
  // The table must have exactly kCommandCount rows, or the test does not compile.
  static_assert(std::size(kCommands) == kCommandCount);
  for (const auto& [name, id] : kCommands) EXPECT_EQ(match_command(name), id) << name;
}

TEST(MatchCommand, NamesThatAreNotCommands) {
  // Matching is exact, byte for byte: names one letter short or long, with a case change, a
  // surrounding space, a newline, a hyphen for an underscore or a changed last letter must all
  // fail.
  const char* const names[] = {
      "",        "Get_state",   "GET_STATE",  "get_state ", " get_state", "get_stat",
      "launc",   "launchx",     "Launch",     "open_url\n", "fetch-news", "open_screenshots_folde",
      "open_screenshots_folderx", "open_screenshots_Folder", "server_statuz",
  };
  for (const char* name : names)
    EXPECT_FALSE(match_command(name).has_value()) << '"' << name << '"';
  // The explicit length keeps the trailing NUL byte inside the view; a view built from the C
  // string would stop at the NUL and match "launch".
  EXPECT_FALSE(match_command(std::string_view("launch\0", 7)).has_value());
}

TEST(MatchCommand, LengthBounds) {
  // Shortest and longest command names sit at 6 and 23 bytes.
  EXPECT_EQ(match_command("launch"), CommandId::launch);
  EXPECT_EQ(match_command("open_screenshots_folder"), CommandId::open_screenshots_folder);
  EXPECT_FALSE(match_command("launc"));                    // 5
  EXPECT_FALSE(match_command("open_screenshots_folders"));  // 24
  // The starting values lie outside any real name length, so the first row sets both bounds.
  std::size_t shortest = 100, longest = 0;
  for (const auto& [name, id] : kCommands) {
    shortest = std::min(shortest, name.size());
    longest = std::max(longest, name.size());
  }
  EXPECT_EQ(shortest, 6u);
  EXPECT_EQ(longest, 23u);
}

// Test handlers: each reads its arguments as a real command would and answers
// what it read.
void echo_article(Call call) {
  // When reading fails, read_args has already sent the refusal, so the handler only returns.
  auto args = read_args(call, u32_arg("id"));
  if (!args) return;
  // The read values are captured by copy, so the body keeps its own values after the handler
  // returns.
  run_task(std::move(call), [args = *args](Services&) -> CommandResult {
    const auto [id] = args;
    return json{{"id", id}};
  });
}

void echo_select(Call call) {
  auto args = read_args(call, string_arg("id"), optional_bool_arg("proxy"));
  if (!args) return;
  run_task(std::move(call), [args = std::move(*args)](Services&) -> CommandResult {
    const auto& [id, proxy] = args;
    // An absent proxy is echoed as JSON null, which lets the test tell "not given" apart from
    // false.
    return json{{"id", id}, {"proxy", proxy ? json(*proxy) : json(nullptr)}};
  });
}

void failing_job(Call call) {
  // The exception escapes the job body; the test expects it answered as an error with code ping
  // and the exception's text, "the measurement broke", as the message.
  run_task_with_job(std::move(call), [](Services&) -> CommandResult {
    throw std::runtime_error("the measurement broke");
  }, ErrorCode::ping);
}

void throwing_anything_job(Call call) {
  // A thrown int carries no text of its own; the test asks only for code status and some non-empty
  // message.
  run_task_with_job(std::move(call), [](Services&) -> CommandResult { throw 42; }, ErrorCode::status);
}

void erroring_task(Call call) {
  run_task(std::move(call), [](Services&) -> CommandResult {
    // A body that returns an error instead of throwing reaches the page with that code and message
    // unchanged.
    return std::unexpected(command_error_new(ErrorCode::game_running, "Игра уже запущена"));
  });
}

// Bodies that throw: a real filesystem failure, and a value that is no
// std::exception at all.
CommandResult size_of_missing_file(Services&) {
  // file_size throws std::filesystem::filesystem_error here; its text carries the path, which the
  // refusal is later checked to contain.
  return json(std::filesystem::file_size("/nonexistent/corvane/file"));
}
void throwing_task(Call call) { run_task(std::move(call), &size_of_missing_file); }
void throwing_anything_task(Call call) {
  run_task(std::move(call), [](Services&) -> CommandResult { throw 42; });
}
// Even a body run inline, rather than as a task, is answered with a refusal when it throws.
void throwing_inline(Call call) { run_inline(std::move(call), &size_of_missing_file); }

// Two of these answer true only when both are running at the same moment.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  // Each caller counts itself, wakes the others and waits up to 10 seconds for count arrivals;
  // with count 2, the first caller waits until the second raises arrived to 2, and then both
  // return true, while a caller left alone times out and returns false.
  bool meet(int count) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= count; });
  }
};
// A global, because the handlers are plain function pointers with nowhere else to keep state; the
// test sets it before calling and clears it afterwards.
Rendezvous* rendezvous = nullptr;

void meeting_job(Call call) {
  run_task_with_job(std::move(call), [](Services&) -> CommandResult {
    return json(rendezvous->meet(2));
  }, ErrorCode::ping);
}

// Points five command ids at the test handlers; every other id keeps what the harness table
// already holds.
void route_test_handlers(Harness& h) {
  h.table().set(CommandId::fetch_article, &echo_article);
  h.table().set(CommandId::select_server, &echo_select);
  h.table().set(CommandId::ping_servers, &failing_job);
  h.table().set(CommandId::server_status, &throwing_anything_job);
  h.table().set(CommandId::launch, &erroring_task);
}

TEST(Dispatch, UnmatchedNamesGetTheShellsNotFoundAnswer) {
  Harness h(test::sample_catalog());
  route_test_handlers(h);
  // Near-misses of routed names are refused with the shell's not-found text for that exact name,
  // missing_command_text(name).
  for (const char* name : {"Launch", "launch ", "fetch_articles", "x"}) {
    Answer a = h.call(name);
    EXPECT_EQ(a.kind, Answer::Kind::refused) << name;
    EXPECT_EQ(a.text, missing_command_text(name)) << name;
  }
}

TEST(Dispatch, UnsignedIdArgument) {
  Harness h(test::sample_catalog());
  route_test_handlers(h);
  struct Case {
    const char* args;  // as the page sends it, JSON text
    std::optional<std::uint32_t> id;
  };
  // Only JSON integers from 0 to 4294967295 are read; a string, a negative, a fraction, 7.0
  // (parsed as a floating number although it is whole), 2^32, null, a key of another case and a
  // missing key are all refused.
  const Case cases[] = {
      {R"({"id": 7})", 7},
      {R"({"id": 0})", 0},
      {R"({"id": 4294967295})", 4294967295u},
      {R"({"id": 7, "extra": "ignored"})", 7},
      {R"({"id": "7"})", std::nullopt},
      {R"({"id": -1})", std::nullopt},
      {R"({"id": 1.5})", std::nullopt},
      {R"({"id": 7.0})", std::nullopt},
      {R"({"id": 4294967296})", std::nullopt},
      {R"({"id": null})", std::nullopt},
      {R"({"ID": 7})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    Answer a = h.call("fetch_article", json::parse(c.args));
    if (c.id) {
      ASSERT_TRUE(a.ok()) << c.args << " " << a.text;
      EXPECT_EQ(a.value, json({{"id", *c.id}})) << c.args;
    } else {
      ASSERT_EQ(a.kind, Answer::Kind::refused) << c.args;
      // The refusal names the argument in backticks and names the command as well.
      EXPECT_NE(a.text.find("`id`"), std::string::npos) << a.text;
      EXPECT_NE(a.text.find("fetch_article"), std::string::npos) << a.text;
    }
  }
  // Built in code rather than parsed: a signed integer that is not negative.
  Answer a = h.call("fetch_article", json{{"id", 12}});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value["id"], 12);
}

TEST(Dispatch, OptionalProxyArgument) {
  Harness h(test::sample_catalog());
  route_test_handlers(h);
  struct Case {
    const char* args;
    // proxy given as null is treated the same as proxy not given, so both cases expect nullptr.
    json proxy;  // what the handler saw; nullptr = not given
    bool refused;
  };
  const Case cases[] = {
      {R"({"id": "test"})", nullptr, false},
      {R"({"id": "test", "proxy": null})", nullptr, false},
      {R"({"id": "test", "proxy": true})", true, false},
      {R"({"id": "test", "proxy": false})", false, false},
      {R"({"id": "test", "proxy": "yes"})", nullptr, true},
      {R"({"id": "test", "proxy": 1})", nullptr, true},
      {R"({"proxy": true})", nullptr, true},
      {R"({"id": 5})", nullptr, true},
  };
  for (const auto& c : cases) {
    Answer a = h.call("select_server", json::parse(c.args));
    if (c.refused) {
      ASSERT_EQ(a.kind, Answer::Kind::refused) << c.args;
      EXPECT_NE(a.text.find("select_server"), std::string::npos) << a.text;
    } else {
      ASSERT_TRUE(a.ok()) << c.args << " " << a.text;
      EXPECT_EQ(a.value["proxy"], c.proxy) << c.args;
      EXPECT_EQ(a.value["id"], "test");
    }
  }
  // Since id was read, the refusal names proxy, the first argument that could not be read.
  Answer a = h.call("select_server", json::parse(R"({"id": "test", "proxy": "yes"})"));
  EXPECT_NE(a.text.find("`proxy`"), std::string::npos) << a.text;
}

TEST(Dispatch, CommandErrorsAndEscapedJobFailures) {
  Harness h(test::sample_catalog());
  route_test_handlers(h);
  // erroring_task returns a CommandError, so the page receives exactly its code and message,
  // Cyrillic text included.
  Answer a = h.call("launch");
  ASSERT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.value, json({{"code", "game_running"}, {"message", "Игра уже запущена"}}));

  // failing_job's exception is answered as an error with the job's code, not as a refusal.
  a = h.call("ping_servers");
  ASSERT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.code(), "ping");
  EXPECT_EQ(a.message(), "the measurement broke");

  a = h.call("server_status");
  ASSERT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.code(), "status");
  EXPECT_FALSE(a.message().empty());
}

// A body that throws still answers its call, once, and the process goes on.
TEST(Dispatch, ThrowingBodiesAnswerWithTheShellsRefusal) {
  Harness h(test::sample_catalog());
  h.table().set(CommandId::get_state, &throwing_task);
  h.table().set(CommandId::launch, &throwing_anything_task);
  h.table().set(CommandId::open_url, &throwing_inline);
  // get_state is called twice to show that the runtime still serves after a body has thrown.
  for (const char* name : {"get_state", "launch", "open_url", "get_state"}) {
    Answer a = h.call(name);
    ASSERT_EQ(a.kind, Answer::Kind::refused) << name;
    EXPECT_FALSE(a.text.empty()) << name;
  }
  // The refusal text comes from the filesystem_error, which contains the missing path.
  EXPECT_NE(h.call("get_state").text.find("/nonexistent/corvane/file"), std::string::npos);
}

TEST(Dispatch, TwoCallsAtOnceBothRunAndAnswer) {
  Rendezvous meeting;
  rendezvous = &meeting;
  Harness h(test::sample_catalog());
  route_test_handlers(h);
  h.table().set(CommandId::ping_servers, &meeting_job);
  Answer first, second;
  // Both calls run the same blocking job; each meet returns true only while the other call is
  // inside its body, so running them one after the other would make the first call wait 10 seconds
  // and answer false.
  std::thread other([&] { first = h.call("ping_servers"); });
  second = h.call("ping_servers");
  other.join();
  // Cleared before the asserts, because a failing assert leaves the test and meeting is destroyed,
  // which would leave the global pointing at it.
  rendezvous = nullptr;
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value, true);
  EXPECT_EQ(second.value, true);
}

// Out of memory in a body, on each kind of runtime thread: the call is answered
// once (the harness stops the process on a second answer) and the runtime goes
// on serving calls.
CommandResult out_of_memory(Services&) { throw std::bad_alloc(); }
void task_out_of_memory(Call call) { run_task(std::move(call), &out_of_memory); }
void job_out_of_memory(Call call) { run_task_with_job(std::move(call), &out_of_memory, ErrorCode::ping); }
void step_out_of_memory(Call call) {
  // The step body itself throws, and the call is answered as an error with the step's code,
  // user_mods.
  run_task_step(std::move(call), [](const Call&) { throw std::bad_alloc(); }, ErrorCode::user_mods);
}
void step_then_job_out_of_memory(Call call) {
  // The step hands on a job whose body throws; the answer carries the job's code, io, not the
  // step's code.
  run_task_step(std::move(call), [](const Call& c) { run_job(c, &out_of_memory, ErrorCode::io); },
                ErrorCode::user_mods);
}
void hook_out_of_memory(Call call) {
  run_task_step(
      std::move(call),
      [](const Call& c) {
        // The job body succeeds, but the last argument, a hook run before the answer, throws; the
        // expected answer is still the value "listed".
        run_job(c, [](Services&) -> CommandResult { return json("listed"); }, ErrorCode::status,
                [] { throw std::bad_alloc(); });
      },
      ErrorCode::status);
}

TEST(Dispatch, OutOfMemoryOnEveryKindOfThreadAnswersOnce) {
  Harness h(test::sample_catalog());
  h.table().set(CommandId::get_state, &task_out_of_memory);
  h.table().set(CommandId::ping_servers, &job_out_of_memory);
  h.table().set(CommandId::list_user_mods, &step_out_of_memory);
  h.table().set(CommandId::add_user_mod, &step_then_job_out_of_memory);
  h.table().set(CommandId::server_status, &hook_out_of_memory);
  h.table().set(CommandId::launch, &erroring_task);
  struct Case {
    const char* name;
    Answer::Kind kind;
    const char* code;  // for errors
  };
  const Case cases[] = {
      {"get_state", Answer::Kind::refused, ""},          // task: the shell's refusal
      {"ping_servers", Answer::Kind::error, "ping"},     // blocking job
      {"list_user_mods", Answer::Kind::error, "user_mods"},  // task step
      {"add_user_mod", Answer::Kind::error, "io"},       // job handed on by a step
      {"server_status", Answer::Kind::value, ""},        // the hook before the answer
  };
  // The second round shows that every handler still works after its own out-of-memory failure in
  // the first round.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      Answer a = h.call(c.name);
      ASSERT_EQ(a.kind, c.kind) << c.name;
      if (c.kind == Answer::Kind::refused) {
        // A task answers with a refusal whose text is exactly "std::bad_alloc", while jobs and
        // steps carry that same text as the message of an error.
        EXPECT_EQ(a.text, "std::bad_alloc") << c.name;
      } else if (c.kind == Answer::Kind::error) {
        EXPECT_EQ(a.code(), c.code) << c.name;
        EXPECT_EQ(a.message(), "std::bad_alloc") << c.name;
      } else {
        EXPECT_EQ(a.value, "listed") << c.name;
      }
    }
  // After all the failures, an ordinary handler still answers with its own error.
  EXPECT_EQ(h.call("launch").code(), "game_running");
}

TEST(CommandError, JsonShape) {
  auto error = command_error_new(ErrorCode::io, "Нет такого файла");
  EXPECT_EQ(command_error_to_json(error).dump(),
            R"({"code":"io","message":"Нет такого файла"})");
}

}  // namespace
}  // namespace corvane
