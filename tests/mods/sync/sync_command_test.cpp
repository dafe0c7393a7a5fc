/*
 * Exercises the "sync_mods" command end to end. A fixture builds a one-server catalog whose mods
 * archive is a loopback ArchiveServer serving a two-file zip, registers the sync commands on a
 * test Harness and calls the command. Tests check the JSON answer counts, the files written under
 * the profile's Mods folder, and what the server was asked and with which password. They also
 * check the error codes and Russian messages for password, busy and failure cases, and that the
 * state's modsSyncBusy flag is down after each call. make() may run more than once per test: each
 * call replaces the harness, while server_, its log and its faults persist.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/paths.hpp"
#include "mods/archive_server.hpp"
#include "mods/sync/commands.hpp"
#include "mods/sync/sync_fixture.hpp"
#include "mods/zip_builder.hpp"
#include "support/stand_in_game.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::ArchiveServer;

// The answer of a sync that does nothing: no file updated or removed and no fallback used; several
// tests expect exactly this value.
const nlohmann::json kZeros = {{"updated", 0}, {"removed", 0}, {"fallback", false}};

// One server "main" whose archive is the loopback server's.
class SyncModsCommand : public ::testing::Test {
 protected:
  // Builds a fresh harness around one server with id "main"; needs_password sets its modsPassword
  // flag, and passwords are merged into the default settings' serverPasswords keyed by server id.
  // Calling it again destroys the previous harness.
  void make(const std::string& archive_url, bool needs_password,
            std::optional<std::string> folder = std::nullopt,
            std::map<std::string, std::string> passwords = {}) {
    ServerConfig server{"main", "Игровой сервер", "127.0.0.1"};
    server.modsArchive = archive_url;
    server.modsPassword = needs_password;
    server.modsFolder = std::move(folder);
    Settings settings = default_settings();
    settings.serverPasswords.insert(passwords.begin(), passwords.end());
    harness_ = std::make_unique<test::Harness>(std::vector<ServerConfig>{server}, settings);
    register_mods_sync_commands(harness_->table());
  }
  Answer sync() { return harness_->call("sync_mods"); }
  // The folder the tests expect synchronised files in: the Mods folder of the "main" profile under
  // profiles_dir().
  fs::path mods() const { return profiles_dir() / "main" / "Mods"; }

  test::TempHome home_;
  // Serves a zip holding a.zip and b.zip, so a first successful sync reports updated 2.
  ArchiveServer server_{test::build_zip({{"a.zip", "alpha"}, {"b.zip", "bravo"}})};
  std::unique_ptr<test::Harness> harness_;
};

TEST_F(SyncModsCommand, SynchronisesTheSelectedServersProfile) {
  // A password is stored but modsPassword is false, so the loop below checks no request carried
  // it.
  make(server_.url(), false, std::nullopt, {{"main", "stored but not asked for"}});
  Answer answer = sync();
  ASSERT_TRUE(answer.ok()) << answer.value;
  EXPECT_EQ(answer.value, (nlohmann::json{{"updated", 2}, {"removed", 0}, {"fallback", false}}));
  EXPECT_EQ(test::folder_files(mods()).size(), 2u);
  for (const auto& request : server_.log()) EXPECT_FALSE(request.password.has_value());
  EXPECT_FALSE(harness_->state().modsSyncBusy.load());
}

TEST_F(SyncModsCommand, PasswordMissingRefusedOrRateLimited) {
  make(server_.url(), true);
  Answer missing = sync();
  EXPECT_EQ(missing.code(), "mods_password");
  EXPECT_EQ(missing.message(), "Не указан пароль сервера");
  // Without a stored password the command fails before any request reaches the server.
  EXPECT_EQ(server_.requests(), 0u);

  // Rebuilding the harness keeps server_, whose count is still zero, so the refused call becomes
  // its first request.
  make(server_.url(), true, std::nullopt, {{"main", "wrong one"}});
  server_.require_password("right");
  Answer refused = sync();
  EXPECT_EQ(refused.code(), "mods_password");
  EXPECT_EQ(refused.message(), "Сервер не принял пароль");
  ASSERT_EQ(server_.requests(), 1u);
  // The stored password goes out percent-encoded: its space becomes %20.
  EXPECT_EQ(server_.log()[0].password, "wrong%20one");

  // Every later request answers 429, which the command maps to mods_sync with a fixed waiting
  // message rather than to mods_password.
  server_.set_fault([](std::size_t, const ArchiveServer::Logged&) {
    return ArchiveServer::Fault{.status = 429};
  });
  Answer limited = sync();
  EXPECT_EQ(limited.code(), "mods_sync");
  EXPECT_EQ(limited.message(), "Слишком много неверных паролей. Подождите 10 минут");
  EXPECT_FALSE(harness_->state().modsSyncBusy.load());
}

// The refusal's body never arrives: the status alone asks the page for a password.
TEST_F(SyncModsCommand, RefusalWithACutBodyStillAsksForThePassword) {
  make(server_.url(), true, std::nullopt, {{"main", "wrong"}});
  server_.set_fault([](std::size_t, const ArchiveServer::Logged&) {
    return ArchiveServer::Fault{.status = 401, .cut_after = 0};
  });
  Answer refused = sync();
  EXPECT_EQ(refused.code(), "mods_password");
  EXPECT_EQ(refused.message(), "Сервер не принял пароль");
}

// Whatever the synchronisation throws, the call is answered and the busy flag
// comes down.
TEST_F(SyncModsCommand, ThrowingJobStillAnswers) {
  make(server_.url(), false);
  harness_->shell().throw_on_emit = true;  // the first progress event throws
  Answer broken = sync();
  EXPECT_EQ(broken.code(), "mods_sync");
  EXPECT_FALSE(broken.message().empty());
  EXPECT_FALSE(harness_->state().modsSyncBusy.load());
  // With the flag cleared, the next sync must succeed, showing the failed run left the command
  // usable.
  harness_->shell().throw_on_emit = false;
  EXPECT_TRUE(sync().ok());
}

TEST_F(SyncModsCommand, AcceptedPasswordIsSentEncoded) {
  make(server_.url(), true, std::nullopt, {{"main", "пароль 1"}});
  // The server accepts only the percent-encoded bytes of the stored non-ASCII password, so success
  // shows it was encoded before sending.
  server_.require_password("%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C%201");
  Answer answer = sync();
  ASSERT_TRUE(answer.ok()) << answer.value;
  EXPECT_EQ(answer.value["updated"], 2);
}

TEST_F(SyncModsCommand, AnswersZerosWithoutContactingAnything) {
  // No archive (a Drive folder alone is only a fallback), even with a password flag.
  {
    // Only modsFolder is set and no modsArchive, so the command answers kZeros even with
    // modsPassword set and no password stored.
    ServerConfig server{"main", "Игровой сервер", "127.0.0.1"};
    server.modsFolder = "FOLDER";
    server.modsPassword = true;
    test::Harness h({server});
    register_mods_sync_commands(h.table());
    Answer answer = h.call("sync_mods");
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value, kZeros);
  }
  // The selected server is not in the catalog.
  {
    Settings settings = default_settings();
    // selectedServer names an id absent from the catalog, so nothing is synchronised although
    // "main" has an archive.
    settings.selectedServer = "nowhere";
    ServerConfig server{"main", "Игровой сервер", "127.0.0.1"};
    server.modsArchive = server_.url();
    test::Harness h({server}, settings);
    register_mods_sync_commands(h.table());
    EXPECT_EQ(h.call("sync_mods").value, kZeros);
  }
  // A game started by the launcher is recorded as running.
  make(server_.url(), false);
  // Marking "main" as running makes the sync a no-op: no request is sent and the Mods folder is
  // not even created.
  harness_->state().runningServer.set(std::string("main"));
  EXPECT_EQ(sync().value, kZeros);
  EXPECT_EQ(server_.requests(), 0u);
  EXPECT_FALSE(fs::exists(mods()));
}

TEST_F(SyncModsCommand, AnswersZerosWhileAGameProcessRuns) {
  test::StandInGameOptions options;
  // Long enough to outlast the sync call below.
  options.run_seconds = 20;
  test::StandInGame game(home_.root() / "game", options);
  auto child = test::ChildProcess::start(game.executable(), {}, game.folder());
  ASSERT_TRUE(child);
  // Waits up to five seconds for the child to show under the process name "Vintagestory", so the
  // sync cannot run before the game is visible.
  ASSERT_TRUE(test::wait_for_process_name(child->pid(), "Vintagestory", std::chrono::seconds(5)));
  make(server_.url(), false);
  EXPECT_EQ(sync().value, kZeros);
  EXPECT_EQ(server_.requests(), 0u);
}

TEST_F(SyncModsCommand, SecondSyncWhileOneRunsIsBusy) {
  make(server_.url(), false);
  // Only the first request is held for 800 ms, keeping the first sync busy while the second call
  // is made.
  server_.set_fault([](std::size_t index, const ArchiveServer::Logged&) {
    ArchiveServer::Fault fault;
    if (index == 0) fault.delay = std::chrono::milliseconds(800);
    return fault;
  });
  auto first = std::async(std::launch::async, [this] { return sync(); });
  // Polls every 5 ms, at most 200 times (about one second), until the first sync's request has
  // reached the server.
  for (int k = 0; k < 200 && server_.requests() == 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_.requests(), 1u);
  // Issued while the first sync still waits on its delayed request, so it must be turned away with
  // mods_busy.
  Answer second = sync();
  EXPECT_EQ(second.code(), "mods_busy");
  EXPECT_EQ(second.message(), "Моды уже обновляются");
  Answer done = first.get();
  ASSERT_TRUE(done.ok()) << done.value;
  EXPECT_EQ(done.value["updated"], 2);
  // Once the first sync has placed both files, a third finds nothing to update and answers kZeros.
  Answer third = sync();
  ASSERT_TRUE(third.ok()) << third.value;
  EXPECT_EQ(third.value, kZeros);
}

TEST_F(SyncModsCommand, ProgressReachesThePage) {
  make(server_.url(), false);
  ASSERT_TRUE(sync().ok());
  auto events = harness_->shell().events();
  // At least a first "check" event and a last download event are expected.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().name, "mods-progress");
  EXPECT_EQ(events.front().payload["phase"], "check");
  // The last event reports b.zip, the final file, with done equal to total.
  EXPECT_EQ(events.back().payload,
            (nlohmann::json{{"phase", "download"}, {"file", "b.zip"}, {"done", 10}, {"total", 10}}));
}

TEST_F(SyncModsCommand, BothSourcesFailingIsAModsSyncError) {
  // The Drive origins are the built-in ones; the fallback's failure text is
  // whatever it met, but the code and the shape of the message are fixed.
  make(server_.url(), true, "FOLDER", {{"main", "x"}});
  // The server wants "y" while "x" is stored, so the site refuses; with modsFolder set the Drive
  // source is tried and fails too.
  server_.require_password("y");
  Answer answer = sync();
  EXPECT_EQ(answer.code(), "mods_sync");
  // rfind from position 0 matches only at the start, so this checks the message opens with the
  // site's refusal and then the Drive prefix, leaving the rest unchecked.
  EXPECT_EQ(answer.message().rfind("Сайт: Сервер не принял пароль. Google Диск: ", 0), 0u)
      << answer.message();
}

}  // namespace
}  // namespace corvane
