// choose_game_folder, get_client_settings, set_client_setting and clear_cache
// through the dispatcher.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <functional>
#include <thread>

#include "core/paths.hpp"
#include "game/commands.hpp"
#include "state/commands.hpp"
#include "model/settings.hpp"
#include "support/command_harness.hpp"
#include "support/fifo.hpp"
#include "support/lock_holder.hpp"
#include "support/stand_in_game.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::read_text;
using test::StandInGame;
using test::StandInGameOptions;
using test::TempHome;
using test::write_text;

class GameCommands : public ::testing::Test {
 protected:
  TempHome home;
  std::unique_ptr<test::Harness> h;

  void SetUp() override { make_harness(default_settings()); }
  void make_harness(Settings settings) {
    h = std::make_unique<test::Harness>(test::sample_catalog(), std::move(settings));
    register_game_commands(h->table());
  }
  fs::path settings_file(const std::string& id) {
    return profiles_dir() / id / "clientsettings.json";
  }
  json file_of(const std::string& id) { return json::parse(read_text(settings_file(id))); }
  test::Answer set(const std::string& key, json value, bool both = false,
                   std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    return h->call("set_client_setting", {{"key", key}, {"value", std::move(value)}, {"both", both}}, wait);
  }
  // The commands that prepare the selected profile, and so write its file, first.
  std::vector<std::pair<const char*, std::function<test::Answer()>>> preparing_calls(
      std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    return {{"get_client_settings", [this, wait] { return h->call("get_client_settings", json::object(), wait); }},
            {"set_client_setting", [this, wait] { return set("bloom", true, false, wait); }}};
  }
};

// --- choose_game_folder ---------------------------------------------------------

// Cancelling changes nothing and answers the state as it is, byte for byte what
// get_state would send.
TEST_F(GameCommands, ChooseCancelledAnswersTheCurrentSnapshot) {
  StandInGame game(home.root() / "game");
  Settings settings = default_settings();
  settings.selectedServer = "test";
  settings.useProxy = true;
  settings.launchArgs = "-x";
  settings.gamePath = game.folder().string();
  settings.serverPasswords["test"] = "secret";
  make_harness(settings);
  h->state().runningServer.set("main");

  auto answer = h->call("choose_game_folder");
  ASSERT_TRUE(answer.ok()) << answer.value.dump() << answer.text;
  EXPECT_EQ(answer.value_text,
            R"({"settings":{"selectedServer":"test","minimizeOnLaunch":true,"useProxy":true,)"
            R"("launchArgs":"-x","embers":true},"servers":[)"
            R"({"id":"main","name":"Игровой сервер","address":"127.0.0.2",)"
            R"("directAddress":"127.0.0.1","proxyAddress":"127.0.0.2","restricted":false,)"
            R"("access":true,"hasPassword":false},)"
            R"({"id":"test","name":"Тестовый сервер","address":"127.0.0.1:9020",)"
            R"("directAddress":"127.0.0.1:9020","proxyAddress":null,"restricted":true,)"
            R"("access":true,"hasPassword":true}],)"
            R"("game":{"path":)" + json(game.folder().string()).dump() +
                R"(,"version":"1.21.6"},"runningServer":"main"})");
  EXPECT_EQ(h->shell().titles(), std::vector<std::string>{"Папка с Vintage Story"});
  EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(GameCommands, ChooseRefusesAFolderWithoutTheGame) {
  StandInGameOptions options;
  options.api_library = false;
  StandInGame half(home.root() / "half game", options);
  h->shell().folder_answer = half.folder();
  auto answer = h->call("choose_game_folder");
  EXPECT_EQ(answer.code(), "not_game_dir");
  EXPECT_EQ(answer.message(), "В папке " + half.folder().string() + " нет файлов Vintage Story");
  EXPECT_FALSE(h->state().settings.copy().gamePath.has_value());
  EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(GameCommands, ChooseStoresTheFolderAndAnswersItsVersion) {
  StandInGame game(home.root() / "game");
  h->shell().folder_answer = game.folder();
  auto answer = h->call("choose_game_folder");
  ASSERT_TRUE(answer.ok()) << answer.value.dump();
  EXPECT_EQ(answer.value["game"], json({{"path", game.folder().string()}, {"version", "1.21.6"}}));
  auto saved = load_settings(settings_path());
  EXPECT_EQ(saved.gamePath, game.folder().string());
}

TEST_F(GameCommands, ChooseKeepsTheFolderInMemoryWhenSavingFails) {
  StandInGame game(home.root() / "game");
  write_text(app_data_dir(), "a file where the launcher folder belongs");
  h->shell().folder_answer = game.folder();
  auto answer = h->call("choose_game_folder");
  EXPECT_EQ(answer.code(), "io");
  EXPECT_FALSE(answer.message().empty());
  EXPECT_EQ(h->state().settings.copy().gamePath, game.folder().string());
}

// --- get_client_settings / set_client_setting ----------------------------------

TEST_F(GameCommands, GetShowsDefaultsAndFileValues) {
  write_text(settings_file("main"),
             R"({"intSettings":{"viewDistance":512},"boolSettings":{"bloom":false}})");
  auto answer = h->call("get_client_settings");
  ASSERT_TRUE(answer.ok()) << answer.value.dump();
  EXPECT_EQ(answer.value["catalog"].size(), 36u);
  EXPECT_EQ(answer.value["values"]["viewDistance"].dump(), "512.0");
  EXPECT_EQ(answer.value["values"]["maxFps"].dump(), "241.0");
  EXPECT_EQ(answer.value["values"]["bloom"], false);
  EXPECT_EQ(answer.value["locked"], false);
  // The profile was prepared on the way.
  EXPECT_TRUE(file_of("main")["stringListSettings"].contains("modPaths"));
}

TEST_F(GameCommands, GetReseedsAnArrayFileAndIsLockedWhileAGameRuns) {
  write_text(settings_file("main"), "[]");
  h->state().runningServer.set("main");
  auto answer = h->call("get_client_settings");
  ASSERT_TRUE(answer.ok()) << answer.value.dump();
  EXPECT_EQ(answer.value["locked"], true);
  h->state().runningServer.set(std::nullopt);

  StandInGameOptions options;
  options.run_seconds = 30;
  StandInGame game(home.root() / "game", options);
  auto outside = test::ChildProcess::start(game.executable(), {}, game.folder());
  ASSERT_TRUE(outside);
  ASSERT_TRUE(test::wait_for_process_name(outside->pid(), "Vintagestory", 5s));
  answer = h->call("get_client_settings");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value["locked"], true);
}

// Another launcher holding a profile's client settings lock: a change waits for
// it a short while at most and answers "io" naming the lock file, the file
// untouched; a read answers at once from the file as it stands (the defaults
// where there is none yet).
TEST_F(GameCommands, AHeldClientSettingsLockFailsOnlyTheChange) {
  const std::string original = R"({"boolSettings":{"bloom":false}})";
  write_text(settings_file("main"), original);
  const fs::path lock = profiles_dir() / "main" / "clientsettings.lock";
  test::LockHolder other(lock);
  ASSERT_TRUE(other.holding());

  test::Answer changed = set("bloom", true);
  EXPECT_EQ(changed.code(), "io");
  EXPECT_NE(changed.message().find("«" + lock.string() + "»"), std::string::npos) << changed.message();
  test::Answer read = h->call("get_client_settings");
  ASSERT_TRUE(read.ok()) << read.value.dump();
  EXPECT_EQ(read.value["values"]["bloom"], false);
  EXPECT_EQ(read_text(settings_file("main")), original);

  other.release();

  // A profile without a file yet shows the defaults.
  const fs::path test_lock = profiles_dir() / "test" / "clientsettings.lock";
  fs::create_directories(test_lock.parent_path());
  test::LockHolder other_test(test_lock);
  ASSERT_TRUE(other_test.holding());
  h->state().settings.with([](Settings& s) { s.selectedServer = "test"; });
  read = h->call("get_client_settings");
  ASSERT_TRUE(read.ok()) << read.value.dump();
  EXPECT_EQ(read.value["values"]["bloom"], true);
  EXPECT_FALSE(fs::exists(settings_file("test")));
  other_test.release();

  h->state().settings.with([](Settings& s) { s.selectedServer = "main"; });
  EXPECT_TRUE(set("bloom", true).ok());
  EXPECT_EQ(file_of("main")["boolSettings"]["bloom"], true);
}

// Many changes queued while another launcher holds the lock: waiting for it
// holds nothing other commands need. get_state and get_client_settings answer
// before any of the changes, and the changes all answer the bounded error at
// about one patience, not one patience each in turn.
TEST_F(GameCommands, ChangesQueuedBehindAnotherLauncherHoldNothingUp) {
  register_state_commands(h->table());
  ASSERT_TRUE(set("bloom", false).ok());
  const fs::path lock = profiles_dir() / "main" / "clientsettings.lock";
  test::LockHolder other(lock);
  ASSERT_TRUE(other.holding());

  constexpr int kChanges = 16;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::future<test::Answer>> changes;
  for (int i = 0; i < kChanges; ++i)
    changes.push_back(h->send("set_client_setting", {{"key", "musicLevel"}, {"value", i}, {"both", false}}));
  test::Answer state = h->call("get_state");
  test::Answer read = h->call("get_client_settings");
  const bool before_any_change = std::none_of(changes.begin(), changes.end(), [](const auto& change) {
    return change.wait_for(0s) == std::future_status::ready;
  });
  EXPECT_TRUE(state.ok());
  ASSERT_TRUE(read.ok()) << read.value.dump();
  EXPECT_EQ(read.value["values"]["bloom"], false);
  EXPECT_TRUE(before_any_change) << "a reader waited for the changes";

  for (auto& change : changes) {
    test::Answer a = change.get();
    EXPECT_EQ(a.code(), "io");
    EXPECT_NE(a.message().find("«" + lock.string() + "»"), std::string::npos) << a.message();
  }
  const auto all = std::chrono::steady_clock::now() - started;
  EXPECT_LT(all, kWriterLockPatience * (kChanges / 4))
      << std::chrono::duration_cast<std::chrono::milliseconds>(all).count() << " ms";
  EXPECT_FALSE(file_of("main").contains("intSettings"));
}

// Launch while another launcher holds the selected profile's lock: a profile
// that needs no change starts the game without waiting for the lock; one whose
// file must be written for this launch answers "io" naming the lock file.
TEST_F(GameCommands, LaunchWritesTheProfileOnlyWhenItMust) {
  StandInGame game(home.root() / "game");
  Settings settings = default_settings();
  settings.gamePath = game.folder().string();
  settings.minimizeOnLaunch = false;
  make_harness(settings);
  ASSERT_TRUE(h->call("get_client_settings").ok());  // the profile as a launch wants it
  const std::string prepared = read_text(settings_file("main"));
  const fs::path lock = profiles_dir() / "main" / "clientsettings.lock";
  test::LockHolder other(lock);
  ASSERT_TRUE(other.holding());

  test::Answer launched = h->call("launch");
  ASSERT_TRUE(launched.ok()) << launched.message();
  EXPECT_TRUE(game.wait_for_run(10s));
  ASSERT_TRUE(h->shell().wait_for_event("game-exited", 60s));
  EXPECT_EQ(read_text(settings_file("main")), prepared);

  // A newer login elsewhere must reach the profile before the game starts.
  write_text(home.config() / "VintagestoryData" / "clientsettings.json",
             R"({"stringSettings":{"sessionkey":"k","sessionsignature":"s","playeruid":"u"}})");
  test::Answer refused = h->call("launch");
  EXPECT_EQ(refused.code(), "io");
  EXPECT_NE(refused.message().find("«" + lock.string() + "»"), std::string::npos) << refused.message();
  EXPECT_EQ(read_text(settings_file("main")), prepared);
}

// A FIFO wherever a client settings file is read holds nothing up: the
// profile's own one is replaced by a seeded file, the others do not count.
TEST_F(GameCommands, FifosInPlaceOfClientSettingsFiles) {
  const fs::path places[] = {settings_file("main"), settings_file("test"),
                             home.config() / "VintagestoryData" / "clientsettings.json"};
  for (const fs::path& fifo : places) {
    fs::remove_all(profiles_dir());
    fs::remove_all(home.config() / "VintagestoryData");
    test::make_fifo(fifo);
    test::Answer got, set_answer;
    ASSERT_TRUE(test::returns_promptly(fifo, [&] {
      got = h->call("get_client_settings");
      set_answer = set("bloom", false);
    })) << fifo;
    ASSERT_TRUE(got.ok()) << fifo << ": " << got.value.dump();
    EXPECT_EQ(got.value["values"]["bloom"], true) << fifo;
    ASSERT_TRUE(set_answer.ok()) << fifo << ": " << set_answer.value.dump();
    EXPECT_EQ(file_of("main")["boolSettings"]["bloom"], false) << fifo;
    EXPECT_EQ(fs::is_fifo(fifo), fifo != settings_file("main")) << fifo;
  }
}

TEST_F(GameCommands, SetStoresConvertedValuesWithTheirKinds) {
  ASSERT_TRUE(set("viewDistance", 5000).ok());
  ASSERT_TRUE(set("ssaa", 0.3).ok());
  ASSERT_TRUE(set("bloom", false).ok());
  ASSERT_TRUE(set("vsyncMode", 2).ok());
  json file = file_of("main");
  EXPECT_EQ(file["intSettings"].dump(), R"({"viewDistance":1536,"vsyncMode":2})");
  EXPECT_EQ(file["floatSettings"].dump(), R"({"ssaa":0.3})");
  EXPECT_EQ(file["boolSettings"].dump(), R"({"bloom":false})");
  EXPECT_FALSE(fs::exists(settings_file("test")));

  auto view = h->call("get_client_settings");
  EXPECT_EQ(view.value["values"]["viewDistance"].dump(), "1536.0");
  EXPECT_EQ(view.value["values"]["ssaa"].dump(), "0.3");
}

TEST_F(GameCommands, SetRefusals) {
  auto answer = set("vsyncMode", 3);
  EXPECT_EQ(answer.code(), "client_settings");
  EXPECT_EQ(answer.message(), "Недопустимое значение настройки vsyncMode");
  EXPECT_EQ(set("viewDistance", "256").message(), "Недопустимое значение настройки viewDistance");
  answer = set("noSuchSetting", 1);
  EXPECT_EQ(answer.code(), "client_settings");
  EXPECT_EQ(answer.message(), "Такой настройки нет");
  // The profile is still prepared; no setting was written.
  json file = file_of("main");
  EXPECT_FALSE(file.contains("intSettings"));
  EXPECT_TRUE(file.contains("stringListSettings"));

  auto missing = h->call("set_client_setting", {{"key", "bloom"}, {"value", true}});
  EXPECT_EQ(missing.kind, test::Answer::Kind::refused);
  EXPECT_NE(missing.text.find("both"), std::string::npos);
}

TEST_F(GameCommands, SetIntoADamagedSectionLeavesTheFileAlone) {
  write_text(settings_file("main"), R"({"intSettings":5})");
  ASSERT_TRUE(h->call("get_client_settings").ok());  // shows defaults, no damage reported
  const std::string before = read_text(settings_file("main"));
  auto answer = set("viewDistance", 64);
  EXPECT_EQ(answer.code(), "client_settings");
  EXPECT_EQ(answer.message(), "Файл настроек игры повреждён");
  EXPECT_EQ(read_text(settings_file("main")), before);
  EXPECT_TRUE(set("bloom", true).ok());  // another section is fine
}

TEST_F(GameCommands, SetBothWritesEveryProfileInCatalogOrder) {
  ASSERT_TRUE(set("musicLevel", 55, true).ok());
  EXPECT_EQ(file_of("main")["intSettings"]["musicLevel"], 55);
  EXPECT_EQ(file_of("test")["intSettings"]["musicLevel"], 55);

  // The second server's file cannot be written: the first is already done.
  fs::remove(settings_file("test"));
  fs::create_directories(settings_file("test"));
  auto answer = set("musicLevel", 60, true);
  EXPECT_EQ(answer.code(), "io");
  EXPECT_EQ(file_of("main")["intSettings"]["musicLevel"], 60);
}

// Changes of one profile file from many threads at once: none fails, none is
// lost, and a reader never finds the file unreadable.
TEST_F(GameCommands, ConcurrentChangesAllLand) {
  ASSERT_TRUE(set("bloom", true, /*both=*/true).ok());  // both profiles exist
  const std::vector<std::string> keys = {"musicLevel",       "soundLevel",        "entitySoundLevel",
                                         "ambientSoundLevel", "weatherSoundLevel", "masterSoundLevel",
                                         "particleLevel",     "maxDynamicLights"};
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::atomic<int> unreadable{0};
  std::thread reader([&] {
    while (writing)
      for (const char* id : {"main", "test"}) {
        auto text = read_text(settings_file(id));
        auto parsed = json::parse(text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) ++unreadable;
      }
  });
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < keys.size(); ++i)
    writers.emplace_back([&, i] {
      for (int round = 1; round <= kRounds; ++round) {
        auto answer = set(keys[i], round, /*both=*/i % 2 == 0);
        if (!answer.ok()) {
          ++failures;
          ADD_FAILURE() << keys[i] << " round " << round << ": " << answer.message();
        }
      }
    });
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(unreadable.load(), 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(file_of("main")["intSettings"][keys[i]], kRounds) << keys[i];
    if (i % 2 == 0) {
      EXPECT_EQ(file_of("test")["intSettings"][keys[i]], kRounds) << keys[i];
    }
  }
}

// A profile file whose indented form would be larger than any file the launcher
// reads is never written back: the commands answer "File too large" and the file
// stays as it was, every key of the player's with it, instead of being replaced
// by a fresh seed at the next read.
TEST_F(GameCommands, FileTooLargeOnceIndentedIsKeptWhole) {
  // Zeros 500 lists deep: under 1 MB as written here, about 80 MB indented.
  constexpr int kDepth = 500;
  constexpr int kZeros = 80000;
  std::string deep(kDepth, '[');
  for (int i = 0; i < kZeros; ++i) deep += i == 0 ? "0" : ",0";
  deep += std::string(kDepth, ']');
  const std::string original =
      R"({"boolSettings":{"bloom":false},"stringSettings":{"playername":"kept"},"deep":)" + deep + "}";
  write_text(settings_file("main"), original);

  // Each call prepares the profile first, which is where the write is refused.
  // Writing 80 MB indented takes a second of CPU, far longer on a busy machine:
  // the calls are awaited until they answer (a hang is left to the test's own
  // time-out).
  constexpr auto kAnswered = std::chrono::minutes(10);
  for (const auto& [what, call] : preparing_calls(kAnswered)) {
    test::Answer answer = call();
    EXPECT_EQ(answer.code(), "io") << what;
    EXPECT_EQ(answer.message(), "File too large") << what;
    EXPECT_TRUE(read_text(settings_file("main")) == original) << what;
  }
  EXPECT_FALSE(fs::exists(profiles_dir() / "main" / "clientsettings.tmp"));
}

TEST_F(GameCommands, SetIsRefusedWhileAGameRuns) {
  write_text(settings_file("main"), R"({"boolSettings":{"bloom":true}})");
  h->state().runningServer.set("main");
  auto answer = set("bloom", false);
  EXPECT_EQ(answer.code(), "game_running");
  EXPECT_EQ(answer.message(), "Закройте Vintage Story и попробуйте снова");
  EXPECT_EQ(read_text(settings_file("main")), R"({"boolSettings":{"bloom":true}})");
}

TEST_F(GameCommands, UsesTheFileNameTheGameLibraryNames) {
  StandInGameOptions options;
  options.lib_pattern = StandInGameOptions::LibPattern::even_offset;
  StandInGame game(home.root() / "game", options);
  Settings settings = default_settings();
  settings.gamePath = game.folder().string();
  make_harness(settings);
  ASSERT_TRUE(set("fxaa", false).ok());
  json file = json::parse(read_text(profiles_dir() / "main" / "fplayclientsettings.json"));
  EXPECT_EQ(file["boolSettings"]["fxaa"], false);
  EXPECT_FALSE(fs::exists(settings_file("main")));
}

// --- clear_cache ----------------------------------------------------------------

TEST_F(GameCommands, ClearCacheWithNothingToClear) {
  auto answer = h->call("clear_cache");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value, 0);
}

TEST_F(GameCommands, ClearCacheRemovesRealFoldersAndNeverFollowsLinks) {
  const fs::path outside = home.root() / "outside";
  write_text(outside / "precious.bin", std::string(1000, 'p'));
  write_text(outside / "Cache/keep.bin", std::string(10, 'k'));

  write_text(thumbnails_dir() / "a.png", std::string(10, 'a'));
  const fs::path main_cache = profiles_dir() / "main/Cache";
  write_text(main_cache / "x", std::string(100, 'x'));
  write_text(main_cache / "sub/y", std::string(5, 'y'));
  const std::string link_target = (outside / "precious.bin").string();
  fs::create_symlink(link_target, main_cache / "link-to-file");
  fs::create_symlink(outside, main_cache / "link-to-folder");
  write_text(profiles_dir() / "main/.mods-download/part", std::string(7, 'm'));
  // A profile whose Cache is a link, one whose Cache is a file, and a profile entry
  // that is itself a link to a folder holding a "Cache".
  fs::create_directories(profiles_dir() / "test");
  fs::create_symlink(outside, profiles_dir() / "test/Cache");
  write_text(profiles_dir() / "other/Cache", "not a folder");
  fs::create_symlink(outside, profiles_dir() / "linked-profile");

  auto answer = h->call("clear_cache");
  ASSERT_TRUE(answer.ok()) << answer.value.dump();
  const std::uint64_t expected =
      10 + 100 + 5 + link_target.size() + outside.string().size() + 7;
  EXPECT_EQ(answer.value, expected);

  EXPECT_FALSE(fs::exists(thumbnails_dir()));
  EXPECT_FALSE(fs::exists(main_cache));
  EXPECT_FALSE(fs::exists(profiles_dir() / "main/.mods-download"));
  EXPECT_TRUE(fs::is_directory(profiles_dir() / "main"));
  EXPECT_EQ(read_text(outside / "precious.bin").size(), 1000u);
  EXPECT_TRUE(fs::exists(outside / "Cache/keep.bin"));
  EXPECT_TRUE(fs::is_symlink(profiles_dir() / "test/Cache"));
  EXPECT_TRUE(fs::is_regular_file(profiles_dir() / "other/Cache"));
}

TEST_F(GameCommands, ClearCacheIsRefusedWhileAGameRuns) {
  write_text(thumbnails_dir() / "a.png", "a");
  h->state().runningServer.set("main");
  auto answer = h->call("clear_cache");
  EXPECT_EQ(answer.code(), "game_running");
  EXPECT_TRUE(fs::exists(thumbnails_dir() / "a.png"));
}

}  // namespace
}  // namespace corvane
