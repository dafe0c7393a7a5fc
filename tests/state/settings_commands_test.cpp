#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "model/server_access.hpp"
#include "state/commands.hpp"
#include "support/describe.hpp"
#include "support/command_harness.hpp"
#include "support/lock_holder.hpp"
#include "support/slow_disk.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Answer;

class SettingsCommands : public ::testing::Test {
 protected:
  void start(Settings settings = default_settings()) {
    harness_ = std::make_unique<test::Harness>(test::sample_catalog(), std::move(settings));
    register_state_commands(harness_->table());
  }
  Answer call(const std::string& name, json args = json::object()) {
    return harness_->call(name, std::move(args));
  }
  bool file_exists() const { return fs::exists(settings_path()); }
  // The file as written, parsed back (maps have no fixed order on disk).
  json file() const { return json::parse(test::read_text(settings_path())); }
  Settings memory() { return harness_->state().settings.copy(); }

  test::TempHome home_;
  std::unique_ptr<test::Harness> harness_;
};

TEST_F(SettingsCommands, SelectServerRefusalsChangeAndWriteNothing) {
  Settings s = default_settings();
  s.serverAccess["test"] = false;
  start(s);

  Answer unknown = call("select_server", {{"id", "Main"}});
  EXPECT_EQ(unknown.code(), "unknown_server");
  EXPECT_EQ(unknown.message(), "Такого сервера нет");

  Answer denied = call("select_server", {{"id", "test"}, {"proxy", true}});
  EXPECT_EQ(denied.code(), "no_access");
  EXPECT_EQ(denied.message(), "Нет доступа к этому серверу");

  EXPECT_FALSE(file_exists());
  EXPECT_EQ(memory().selectedServer, "main");
}

TEST_F(SettingsCommands, SelectServerSetsProxyOnlyForServersThatHaveOne) {
  start();
  struct Step {
    json args;
    bool use_proxy_after;
    std::string selected_after;
  };
  const std::vector<Step> steps = {
      {{{"id", "main"}, {"proxy", true}}, true, "main"},
      {{{"id", "test"}, {"proxy", false}}, true, "test"},  // no proxy address: kept
      {{{"id", "main"}}, false, "main"},                   // absent reads as false
      {{{"id", "test"}, {"proxy", true}}, false, "test"},
      {{{"id", "main"}, {"proxy", true}}, true, "main"},
      {{{"id", "main"}, {"proxy", nullptr}}, false, "main"},  // null reads as false
  };
  for (const auto& step : steps) {
    Answer a = call("select_server", step.args);
    ASSERT_TRUE(a.ok()) << step.args.dump() << " " << a.message();
    EXPECT_EQ(a.value["settings"]["useProxy"], step.use_proxy_after) << step.args.dump();
    EXPECT_EQ(a.value["settings"]["selectedServer"], step.selected_after);
    EXPECT_EQ(file()["useProxy"], step.use_proxy_after) << step.args.dump();
    EXPECT_EQ(file()["selectedServer"], step.selected_after);
  }
  // The answer is a full snapshot: main's address follows the proxy choice.
  Answer a = call("select_server", {{"id", "main"}, {"proxy", true}});
  EXPECT_EQ(a.value["servers"][0]["address"], "127.0.0.2");
  EXPECT_EQ(a.value["servers"][0]["directAddress"], "127.0.0.1");
}

TEST_F(SettingsCommands, SelectingTheSameServerAgainStillWrites) {
  start();
  ASSERT_FALSE(file_exists());
  ASSERT_TRUE(call("select_server", {{"id", "main"}}).ok());
  EXPECT_EQ(test::read_text(settings_path()), serialize_settings(memory()));
}

TEST_F(SettingsCommands, StartUpNormalisationReachesTheFileWithTheFirstSave) {
  Settings s = default_settings();
  s.selectedServer = "test";
  s.serverAccess["test"] = false;
  test::write_text(settings_path(), serialize_settings(s));
  normalise_selected_server(s, test::sample_catalog());
  start(s);
  EXPECT_EQ(call("get_state").value["settings"]["selectedServer"], "main");
  EXPECT_EQ(file()["selectedServer"], "test");  // nothing saved at start-up
  ASSERT_TRUE(call("update_settings", {{"patch", json::object()}}).ok());
  EXPECT_EQ(file()["selectedServer"], "main");
}

TEST_F(SettingsCommands, UpdateSettingsAppliesOnlyPresentMembers) {
  start();
  struct Step {
    json patch;
    bool minimize, embers;
    std::string args;
  };
  const std::vector<Step> steps = {
      {{{"embers", false}}, true, false, ""},
      {{{"launchArgs", "  -x  \"y z\" "}}, true, false, "  -x  \"y z\" "},  // stored as sent
      {{{"launchArgs", ""}}, true, false, ""},
      {{{"Embers", true}, {"other", 5}}, true, false, ""},  // other names ignored
      {{{"minimizeOnLaunch", false}, {"embers", nullptr}}, false, false, ""},
      {json::array({true, "-a", nullptr}), true, false, "-a"},  // array form, in order
      {json::array({nullptr, nullptr, true}), true, true, "-a"},
  };
  for (const auto& step : steps) {
    Answer a = call("update_settings", {{"patch", step.patch}});
    ASSERT_TRUE(a.ok()) << step.patch.dump() << " " << a.message() << a.text;
    const json& st = a.value["settings"];
    EXPECT_EQ(st["minimizeOnLaunch"], step.minimize) << step.patch.dump();
    EXPECT_EQ(st["embers"], step.embers) << step.patch.dump();
    EXPECT_EQ(st["launchArgs"], step.args) << step.patch.dump();
    EXPECT_EQ(file()["minimizeOnLaunch"], step.minimize);
    EXPECT_EQ(file()["embers"], step.embers);
    EXPECT_EQ(file()["launchArgs"], step.args);
    EXPECT_EQ(file()["useProxy"], false);
    EXPECT_EQ(file()["serverPasswords"], json::object());
  }
}

TEST_F(SettingsCommands, UnreadablePatchIsRefusedByTheShellAndChangesNothing) {
  start();
  struct Case {
    json args;
    std::string expected_text;
  };
  const std::vector<Case> cases = {
      {{{"patch", "embers"}}, "struct SettingsPatch"},
      {{{"patch", 5}}, "struct SettingsPatch"},
      {{{"patch", json::array({true, "x"})}}, "struct SettingsPatch with 3 elements"},
      {{{"patch", json::array({true, "x", false, true})}}, "struct SettingsPatch with 3 elements"},
      {{{"patch", {{"embers", "no"}}}}, "a boolean"},
      {{{"patch", {{"launchArgs", 1}}}}, "a string"},
      {{{"patch", json::array({true, false, true})}}, "a string"},
      {json::object(), "patch"},
  };
  for (const auto& c : cases) {
    Answer a = call("update_settings", c.args);
    EXPECT_EQ(a.kind, Answer::Kind::refused) << c.args.dump();
    EXPECT_NE(a.text.find(c.expected_text), std::string::npos) << a.text;
    EXPECT_NE(a.text.find("update_settings"), std::string::npos) << a.text;
  }
  EXPECT_FALSE(file_exists());
}

TEST_F(SettingsCommands, ServerPasswordIsStoredReplacedAndRemoved) {
  start();
  Answer a = call("set_server_password", {{"id", "main"}, {"password", " p4ss "}});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value["servers"][0]["hasPassword"], true);
  EXPECT_EQ(a.value["servers"][1]["hasPassword"], false);
  // The page never sees the password itself.
  EXPECT_EQ(a.value.dump().find("p4ss"), std::string::npos);
  EXPECT_EQ(file()["serverPasswords"], json({{"main", " p4ss "}}));

  ASSERT_TRUE(call("set_server_password", {{"id", "main"}, {"password", "second"}}).ok());
  ASSERT_TRUE(call("set_server_password", {{"id", "ghost"}, {"password", "x"}}).ok());
  EXPECT_EQ(file()["serverPasswords"], json({{"main", "second"}, {"ghost", "x"}}));

  a = call("set_server_password", {{"id", "main"}, {"password", ""}});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value["servers"][0]["hasPassword"], false);
  EXPECT_EQ(file()["serverPasswords"], json({{"ghost", "x"}}));

  // Removing a password that is not there still rewrites the same content.
  const std::string before = test::read_text(settings_path());
  fs::remove(settings_path());
  ASSERT_TRUE(call("set_server_password", {{"id", "nobody"}, {"password", ""}}).ok());
  EXPECT_EQ(test::read_text(settings_path()), before);
  // Other settings are untouched.
  EXPECT_EQ(file()["selectedServer"], "main");
  EXPECT_EQ(file()["embers"], true);

  EXPECT_EQ(call("set_server_password", {{"id", "main"}}).kind, Answer::Kind::refused);
  EXPECT_EQ(call("set_server_password", {{"id", 1}, {"password", "x"}}).kind,
            Answer::Kind::refused);
}

TEST_F(SettingsCommands, WriteFailureAnswersIoButKeepsTheChangeInMemory) {
  start();
  // The launcher data folder is a file, so "settings.json" cannot be written.
  fs::create_directories(settings_path().parent_path().parent_path());
  test::write_text(settings_path().parent_path(), "in the way");
  const auto expected = write_file_atomic(settings_path(), serialize_settings(default_settings()));
  ASSERT_FALSE(expected.has_value());
  const std::string text = error_text(expected.error());

  struct Case {
    const char* name;
    json args;
  };
  const std::vector<Case> cases = {
      {"select_server", {{"id", "test"}}},
      {"update_settings", {{"patch", {{"embers", false}}}}},
      {"set_server_password", {{"id", "test"}, {"password", "pw"}}},
  };
  for (const auto& c : cases) {
    Answer a = call(c.name, c.args);
    EXPECT_EQ(a.code(), "io") << c.name;
    EXPECT_EQ(a.message(), text) << c.name;
  }
  Answer state = call("get_state");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state.value["settings"]["selectedServer"], "test");
  EXPECT_EQ(state.value["settings"]["embers"], false);
  EXPECT_EQ(state.value["servers"][1]["hasPassword"], true);
}

// The page's picture, compact and in its fixed member order: five settings, a
// row per catalog server with the addresses the game would use, the game and the
// running server. The maps show only through the rows, never themselves.
TEST_F(SettingsCommands, GetStateAnswersTheSnapshot) {
  Settings s = default_settings();
  s.useProxy = true;
  s.launchArgs = "-a \"b c\"";
  s.serverPasswords["test"] = "secret";
  s.serverAddresses["test"] = "10.9.8.7:1";
  s.serverAccess["test"] = false;
  start(s);
  harness_->state().runningServer.set("main");
  Answer a = call("get_state");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value_text,
            R"({"settings":{"selectedServer":"main","minimizeOnLaunch":true,"useProxy":true,)"
            R"("launchArgs":"-a \"b c\"","embers":true},"servers":[)"
            R"({"id":"main","name":"Игровой сервер","address":"127.0.0.2","directAddress":"127.0.0.1",)"
            R"("proxyAddress":"127.0.0.2","restricted":false,"access":true,"hasPassword":false},)"
            R"({"id":"test","name":"Тестовый сервер","address":"10.9.8.7:1","directAddress":"10.9.8.7:1",)"
            R"("proxyAddress":null,"restricted":true,"access":false,"hasPassword":true}],)"
            R"("game":{"path":null,"version":null},"runningServer":"main"})");
}

// Another launcher holds the settings file's writer lock and does not let go (a
// second launcher stopped in the middle of a save). A save gives up after a short
// while with a text naming the lock file; meanwhile the settings stay readable,
// the file stays whole, and the change is kept in memory for the next save.
TEST_F(SettingsCommands, AHeldWriterLockAnswersWithinItsBoundAndBlocksNoReader) {
  start();
  ASSERT_TRUE(call("update_settings", {{"patch", {{"launchArgs", "before"}}}}).ok());
  const std::string before = test::read_text(settings_path());
  const fs::path lock = settings_path().parent_path() / "settings.lock";
  test::LockHolder other(lock);
  ASSERT_TRUE(other.holding());

  std::atomic<bool> saved{false};
  Answer save;
  std::thread saving([&] {
    save = call("update_settings", {{"patch", {{"launchArgs", "during"}}}});
    saved = true;
  });
  // A reader of the settings answers while the save still waits for its turn.
  Answer state = call("get_state");
  const bool answered_before_the_save = !saved;
  saving.join();
  ASSERT_TRUE(state.ok());
  EXPECT_TRUE(answered_before_the_save);
  EXPECT_EQ(save.code(), "io");
  EXPECT_NE(save.message().find("«" + lock.string() + "»"), std::string::npos) << save.message();
  EXPECT_EQ(test::read_text(settings_path()), before);

  other.release();
  ASSERT_TRUE(call("update_settings", {{"patch", {{"embers", false}}}}).ok());
  EXPECT_EQ(file()["launchArgs"], "during");
  EXPECT_EQ(file()["embers"], false);
}

// One launcher's saves on a slow disk (the first fsync takes past the writer
// lock's patience): they wait for one another without limit, so none fails and
// none is lost, and meanwhile the queue of them holds no command that reads the
// settings: get_state answers while the first flush still waits.
TEST_F(SettingsCommands, SavesBehindASlowDiskAllLandAndReadersAnswer) {
  start();
  constexpr int kEach = 16;
  std::vector<std::future<Answer>> saves;
  test::SlowDisk disk;
  for (int i = 0; i < kEach; ++i) {
    saves.push_back(harness_->send("update_settings", {{"patch", {{"launchArgs", "-n " + std::to_string(i)}}}}));
    saves.push_back(harness_->send("set_server_password",
                                   {{"id", "s" + std::to_string(i)}, {"password", "pw" + std::to_string(i)}}));
  }
  ASSERT_TRUE(disk.wait_for_flushes(1, std::chrono::seconds(30)));
  const auto held_until = std::chrono::steady_clock::now() + kWriterLockPatience + std::chrono::seconds(1);

  Answer state = call("get_state");
  EXPECT_TRUE(state.ok()) << "get_state waited for the saves";
  EXPECT_EQ(disk.flushes(), 1);
  while (std::chrono::steady_clock::now() < held_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  disk.open();

  for (auto& save : saves) {
    Answer a = save.get();
    EXPECT_TRUE(a.ok()) << a.code() << " " << a.message();
  }
  const json saved = file();
  EXPECT_EQ(saved["serverPasswords"].size(), std::size_t{kEach});
  EXPECT_EQ(saved["launchArgs"], memory().launchArgs);
  EXPECT_FALSE(fs::exists(settings_path().parent_path() / "settings.tmp"));
}

// Another launcher holds the lock while many saves of this one queue: all of
// them answer with the bounded error naming the lock file at about one patience
// (not one patience each in turn), and a reader answers before any of them.
TEST_F(SettingsCommands, SavesQueuedBehindAnotherLauncherShareOneWait) {
  start();
  const fs::path lock = settings_path().parent_path() / "settings.lock";
  fs::create_directories(lock.parent_path());
  test::LockHolder other(lock);
  ASSERT_TRUE(other.holding());

  constexpr int kSaves = 16;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::future<Answer>> saves;
  for (int i = 0; i < kSaves; ++i)
    saves.push_back(harness_->send("update_settings", {{"patch", {{"launchArgs", std::to_string(i)}}}}));
  Answer state = call("get_state");
  const bool before_any_save = std::none_of(saves.begin(), saves.end(), [](const auto& save) {
    return save.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  EXPECT_TRUE(state.ok());
  EXPECT_TRUE(before_any_save) << "get_state waited for a save";

  for (auto& save : saves) {
    Answer a = save.get();
    EXPECT_EQ(a.code(), "io");
    EXPECT_NE(a.message().find("«" + lock.string() + "»"), std::string::npos) << a.message();
  }
  // One after the other they would take kSaves patiences.
  const auto all = std::chrono::steady_clock::now() - started;
  EXPECT_LT(all, kWriterLockPatience * (kSaves / 4))
      << std::chrono::duration_cast<std::chrono::milliseconds>(all).count() << " ms";
  EXPECT_FALSE(file_exists());
}

// Two launchers on one settings file, each saving as fast as it can: no save
// fails because of the other, and whoever reads the file (a launcher starting
// meanwhile) always finds a whole settings file.
TEST(TwoLaunchers, SavesNeverFailAndTheFileIsAlwaysWhole) {
  test::TempHome home;
  constexpr int kRounds = 150;
  // Each child is a launcher with its own state (its threads made after the
  // fork); it exits with the number of its calls that failed.
  pid_t launchers[2];
  for (int which = 0; which < 2; ++which) {
    launchers[which] = ::fork();
    ASSERT_GE(launchers[which], 0);
    if (launchers[which] != 0) continue;
    int failed = 0;
    {
      test::Harness harness(test::sample_catalog(), default_settings());
      register_state_commands(harness.table());
      const std::string id = which == 0 ? "main" : "test";
      for (int round = 0; round < kRounds; ++round) {
        const std::string text = id + "-" + std::to_string(round);
        if (!harness.call("update_settings", {{"patch", {{"launchArgs", text}}}}).ok()) ++failed;
        if (!harness.call("set_server_password", {{"id", id}, {"password", text}}).ok()) ++failed;
      }
    }
    ::_exit(std::min(failed, 100));
  }

  int status[2] = {0, 0};
  bool ended[2] = {false, false};
  bool seen = false;
  int looks = 0;
  std::vector<std::string> bad_looks;
  while (!ended[0] || !ended[1]) {
    auto bytes = read_file(settings_path());
    if (bytes) seen = true;
    if (seen) {
      ++looks;
      if (!bytes)
        bad_looks.push_back(test::describe(bytes.error()));
      else if (!parse_settings(*bytes))
        bad_looks.push_back(std::to_string(bytes->size()) + " bytes that are no settings file");
    }
    for (int i = 0; i < 2; ++i)
      if (!ended[i]) ended[i] = ::waitpid(launchers[i], &status[i], WNOHANG) == launchers[i];
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(WIFEXITED(status[i])) << "launcher " << i;
    EXPECT_EQ(WEXITSTATUS(status[i]), 0) << "calls of launcher " << i << " that failed";
  }
  EXPECT_EQ(bad_looks.size(), 0u) << "of " << looks << " looks; first: "
                                  << (bad_looks.empty() ? "" : bad_looks.front());
  // The file is the last save of one of them.
  auto last = parse_settings(test::read_text(settings_path()));
  ASSERT_TRUE(last);
  const std::string final_round = std::to_string(kRounds - 1);
  EXPECT_TRUE(last->launchArgs == "main-" + final_round || last->launchArgs == "test-" + final_round)
      << last->launchArgs;
}

}  // namespace
}  // namespace corvane
