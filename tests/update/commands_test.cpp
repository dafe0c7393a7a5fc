/*
 * Drives the update commands through the test harness against a local HTTPS update site that
 * serves signed manifests. check_update downloads and verifies a package and keeps it as the
 * pending update. install_update replaces the file named by APPIMAGE and asks the shell to
 * restart. The fixture points the harness at the site, the test CA and a minisign public key, and
 * writes a fake old launcher with mode 0750. The tests use request counts to show when the site is
 * asked again, and check that failed installs leave both the old file and the pending update in
 * place.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "core/file_size_signal.hpp"
#include "game/guard.hpp"
#include "support/command_harness.hpp"
#include "support/stand_in_game.hpp"
#include "update/commands.hpp"
#include "update/https_fixture.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Reply = test::UpdateSite::Reply;
using test::UpdateSite;

// Lines of the error output that come from the update check.
int update_lines(const std::string& captured) {
  // Counts the prefix's occurrences, searching from one byte past each match so the same match is
  // not found twice; an empty capture gives 0.
  int lines = 0;
  for (std::size_t at = captured.find("обновление лаунчера: "); at != std::string::npos;
       at = captured.find("обновление лаунчера: ", at + 1))
    ++lines;
  return lines;
}

class UpdateCommands : public test::SignedSiteSuite {
 protected:

  // The endpoints name the local site, the base suite's public key and its CA file, so checks
  // reach this site over TLS and verify against these keys.
  UpdateCommands() {
    register_update_commands(harness_.table());
    harness_.endpoints().site_origin = site_.origin();
    harness_.endpoints().update_public_key = keys_->public_key();
    harness_.endpoints().ca_file = ca_->ca_file().string();
    // Mode 0750 is set explicitly so install tests can compare the replaced file's permissions
    // against it.
    test::write_text(appimage_, "old launcher");
    fs::permissions(appimage_, static_cast<fs::perms>(0750));
    env_.set("APPIMAGE", appimage_.string());
  }

  // Serves the package, then a manifest whose signature covers exactly those bytes; passing
  // another key signs with it while the harness still expects keys_.
  void publish(const std::string& version, const test::MinisignKeys& keys = *keys_) {
    site_.set("/files/Corvane.AppImage", Reply{200, package_});
    site_.set("/launcher/latest.json",
              Reply{200, UpdateSite::manifest(version, site_.package_url(), keys.sign(package_))});
  }

  test::EnvGuard env_;
  UpdateSite site_{*ca_};
  test::TempDir dir_;
  // Declared after dir_ because members initialize in declaration order and this path reads dir_.
  fs::path appimage_ = dir_ / "Corvane.AppImage";
  test::Harness harness_{test::sample_catalog()};
  std::string package_ = "#!/bin/sh\necho 0.3.0\n";
};

TEST_F(UpdateCommands, AFoundUpdateIsAnsweredAgainWithoutARequest) {
  publish("0.3.0");
  auto first = harness_.call("check_update");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value, "0.3.0");
  // Kept so the second check can be shown to add no request.
  const int requests = site_.requests();
  EXPECT_EQ(requests, 2);  // the manifest and the package

  publish("0.4.0");  // not seen while 0.3.0 waits
  auto again = harness_.call("check_update");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value, "0.3.0");
  EXPECT_EQ(site_.requests(), requests);
}

TEST_F(UpdateCommands, OfTwoChecksAtOnceOneAnswersNullAtOnce) {
  publish("0.3.0");
  auto manifest = UpdateSite::manifest("0.3.0", site_.package_url(), keys_->sign(package_));
  site_.set("/launcher/latest.json", Reply{200, manifest, {}, 2});
  auto slow = std::async(std::launch::async, [this] { return harness_.call("check_update"); });
  // Polls for up to 5 s (500 × 10 ms) until the slow check's first request reaches the site, so
  // the second check starts while the first is still waiting.
  for (int i = 0; i < 500 && site_.requests() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(site_.requests(), 1);

  auto started = std::chrono::steady_clock::now();
  auto second = harness_.call("check_update");
  // The second check must not wait behind the first: it answers null in under a second.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second.value.is_null());

  // get() blocks until the async call returns, so the first check's answer is read only after it
  // finishes.
  auto first = slow.get();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value, "0.3.0");
}

TEST_F(UpdateCommands, FailedChecksWriteOneLineAndStoreNothing) {
  struct Case {
    const char* name;
    Reply reply;
    int lines;
  };
  const std::string url = site_.package_url();
  // Each case pairs a manifest reply with the number of prefixed error lines it must produce: a
  // 204 and the same-version manifest are quiet, the others write one line each.
  const Case cases[] = {
      {"no update (204)", Reply{204}, 0},
      {"same version", Reply{200, UpdateSite::manifest("0.2.2", url, "s")}, 0},
      {"not found", Reply{404, "missing"}, 1},
      {"only another platform",
       Reply{200, R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":")" + url + R"(","signature":"s"}}})"}, 1},
      {"bad signature text", Reply{200, UpdateSite::manifest("0.3.0", url, "not base64")}, 1},
  };
  // The package is served in every case, so only the manifest decides the outcome.
  site_.set("/files/Corvane.AppImage", Reply{200, package_});
  for (const auto& c : cases) {
    site_.set("/launcher/latest.json", c.reply);
    const int before = site_.requests();
    // The capture is ended before the ASSERT, so a failing case does not leave stderr redirected.
    testing::internal::CaptureStderr();
    auto answer = harness_.call("check_update");
    auto captured = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok()) << c.name;
    EXPECT_TRUE(answer.value.is_null()) << c.name;
    EXPECT_EQ(update_lines(captured), c.lines) << c.name << ": " << captured;
    // Nothing stored and the flag cleared: every check asks again.
    EXPECT_GT(site_.requests(), before) << c.name;
  }
  // After all these failures nothing is pending, so install refuses with no_update.
  EXPECT_EQ(harness_.call("install_update").code(), "no_update");
}

TEST_F(UpdateCommands, APackageSignedWithAnotherKeyIsNotKept) {
  test::MinisignKeys stranger;
  // Signed with a stranger's key while the harness holds keys_, so verification fails and exactly
  // one prefixed line reports it.
  publish("0.3.0", stranger);
  testing::internal::CaptureStderr();
  auto answer = harness_.call("check_update");
  auto captured = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(captured,
            "обновление лаунчера: The signature was created with a different key than the one provided\n");

  auto install = harness_.call("install_update");
  EXPECT_EQ(install.code(), "no_update");
  EXPECT_EQ(install.message(), "Обновление не найдено");
  EXPECT_EQ(test::read_text(appimage_), "old launcher");
}

TEST_F(UpdateCommands, WhileAGameRunsTheUpdateWaitsThenInstallsWithoutADownload) {
  publish("0.3.0");
  ASSERT_EQ(harness_.call("check_update").value, "0.3.0");
  // Kept to show that the later install reuses the downloaded package.
  const int requests = site_.requests();

  test::StandInGameOptions options;
  options.run_seconds = 30;
  test::StandInGame game(dir_ / "game", options);
  auto child = test::ChildProcess::start(game.executable(), {}, game.folder());
  ASSERT_TRUE(child);
  // Waits up to 5 s until /proc lists the child as Vintagestory, so the game is visible before
  // install is called.
  ASSERT_TRUE(test::wait_for_process_name(child->pid(), "Vintagestory", 5s));
  auto refused = harness_.call("install_update");
  EXPECT_EQ(refused.code(), "game_running");
  EXPECT_EQ(refused.message(), "Закройте Vintage Story и попробуйте снова");
  EXPECT_EQ(test::read_text(appimage_), "old launcher");
  // Destroying the ChildProcess kills and reaps the script, letting the game check pass.
  child.reset();
  // Subshells of the killed script keep its name for a moment.
  for (int i = 0; i < 500 && any_game_process(); ++i) std::this_thread::sleep_for(10ms);

  // A successful install asks for the restart and sends no answer.
  auto installed = harness_.call("install_update", nlohmann::json::object(), 2s);
  EXPECT_EQ(installed.kind, test::Answer::Kind::none) << installed.message();
  EXPECT_EQ(test::read_text(appimage_), package_);
  // The new file takes over the old mode 0750.
  EXPECT_EQ(fs::status(appimage_).permissions(), static_cast<fs::perms>(0750));
  EXPECT_EQ(harness_.shell().calls(), std::vector<std::string>{"restart"});
  // The install used the package kept by the check, so the site saw no new request.
  EXPECT_EQ(site_.requests(), requests);
}

TEST_F(UpdateCommands, AFailedInstallOrRestartPutsTheUpdateBack) {
  publish("0.3.0");
  ASSERT_EQ(harness_.call("check_update").value, "0.3.0");
  const int requests = site_.requests();

  // With APPIMAGE unset the install has no target, and its message must name the variable.
  env_.set("APPIMAGE", std::nullopt);
  auto failed = harness_.call("install_update");
  EXPECT_EQ(failed.code(), "update_failed");
  EXPECT_NE(failed.message().find("APPIMAGE"), std::string::npos) << failed.message();
  // The failed install puts the update back, so check answers 0.3.0 again without asking the site.
  EXPECT_EQ(harness_.call("check_update").value, "0.3.0");

  env_.set("APPIMAGE", appimage_.string());
  // This text is what the failed restart reports; install passes it through as its message.
  harness_.shell().restart_error = "restart failed: Permission denied";
  failed = harness_.call("install_update");
  EXPECT_EQ(failed.code(), "update_failed");
  EXPECT_EQ(failed.message(), "restart failed: Permission denied");
  EXPECT_EQ(harness_.call("check_update").value, "0.3.0");
  EXPECT_EQ(site_.requests(), requests);
}

// The new file is in place but cannot be started: exec refuses it (no ELF, no
// "#!"). The old file goes back, the very file with its mode, the failure is
// answered, and the update waits again, downloaded once.
TEST_F(UpdateCommands, ANewFileThatCannotStartGivesWayToTheOldOne) {
  // Text with neither an ELF header nor "#!" makes exec fail with ENOEXEC, whose text is "Exec
  // format error".
  package_ = "neither a script nor a program\n";
  publish("0.3.0");
  ASSERT_EQ(harness_.call("check_update").value, "0.3.0");
  const int requests = site_.requests();
  // The inode and mode from before; after each failure the very same file must be back, not a copy
  // with equal content.
  struct stat before{};
  ASSERT_EQ(::stat(appimage_.c_str(), &before), 0);
  harness_.shell().restart_execs = true;

  // A second round shows that the restored state fails and restores in the same way again.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto failed = harness_.call("install_update");
    EXPECT_EQ(failed.code(), "update_failed");
    EXPECT_EQ(failed.message(), "restart failed: Exec format error");
    EXPECT_EQ(test::read_text(appimage_), "old launcher");
    struct stat after{};
    ASSERT_EQ(::stat(appimage_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    std::vector<std::string> left;
    // Only Corvane.AppImage may remain: no temporary or backup file is left beside it.
    for (const auto& entry : fs::directory_iterator(dir_.path())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Corvane.AppImage"});
    EXPECT_EQ(harness_.call("check_update").value, "0.3.0");
  }
  // One restart call per attempt.
  EXPECT_EQ(harness_.shell().calls(), (std::vector<std::string>{"restart", "restart"}));
  EXPECT_EQ(site_.requests(), requests);
}

// The write of the new AppImage fails midway: a child process whose file-size
// limit is below the package size (root ignores permission bits, not this). The
// child catches SIGXFSZ as the launcher does from start-up, so the write that
// crosses the limit fails instead of ending it.
TEST(UpdateInstall, AWriteThatFailsMidwayLeavesTheOldLauncher) {
  test::TempDir dir;
  const fs::path appimage = dir / "Corvane.AppImage";
  // The 64 KiB old file fits under the child's 100 KiB limit; the 256 KiB package does not, so its
  // write fails partway.
  const std::string old_bytes(64 * 1024, 'o');
  test::write_text(appimage, old_bytes);
  fs::permissions(appimage, static_cast<fs::perms>(0750));
  const std::string package(256 * 1024, 'n');

  // Forked so the file-size limit and the APPIMAGE change stay in the child and leave other tests
  // untouched.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    catch_file_size_signal();
    rlimit limit{100 * 1024, 100 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::setenv("APPIMAGE", appimage.c_str(), 1);
    // Failures are gathered as bits and sent through the exit status, since assertions in the
    // forked child would not reach the parent's results.
    int failures = 0;
    {
      // The inner scope destroys the harness before _exit, which runs no destructors.
      test::Harness harness(test::sample_catalog());
      register_update_commands(harness.table());
      // The pending update is set directly, so no site or download is needed.
      harness.state().pendingUpdate.set(PendingUpdate{"0.3.0", package});
      auto install = harness.call("install_update");
      if (install.code() != "update_failed") failures |= 1;
      std::fprintf(stderr, "install answered: %s\n", install.message().c_str());
      auto check = harness.call("check_update", nlohmann::json::object(), 2s);
      if (!check.ok() || check.value != "0.3.0") failures |= 2;
    }
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal means the write crossing the limit was not caught.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: install did not fail, 2: the update was not put back";

  EXPECT_EQ(test::read_text(appimage), old_bytes);
  // The restored file must still be executable, not just hold the old bytes.
  EXPECT_EQ(::access(appimage.c_str(), X_OK), 0);
  EXPECT_EQ(fs::status(appimage).permissions(), static_cast<fs::perms>(0750));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Corvane.AppImage"});
}

}  // namespace
}  // namespace corvane
