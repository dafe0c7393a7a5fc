/*
 * Tests the open_logs_folder command run through a test harness. The command creates the Logs
 * folder under the selected server's profile and then asks the shell to open it externally. The
 * tests check that the selection is read anew on each call and that a failed open still leaves the
 * folder in place. They also check that a folder that cannot be created gives an "io" error
 * without any shell call, and that an invalid UTF-8 path reaches the shell with replacement
 * characters. Each test uses a TempHome, and the profile tree is expected inside its data()
 * folder.
 */
#include <gtest/gtest.h>

#include "game/commands.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::Harness;
using test::TempHome;

// Starts from default settings and changes only the selected server, so the harness begins with
// that server chosen.
Settings selecting(const std::string& server) {
  Settings s = default_settings();
  s.selectedServer = server;
  return s;
}

TEST(OpenLogsFolder, CreatesTheProfileLogsFolderAndOpensIt) {
  TempHome home;
  Harness h(test::sample_catalog(), selecting("test"));
  register_game_commands(h.table());
  Answer a = h.call("open_logs_folder");
  ASSERT_TRUE(a.ok()) << a.value.dump() << a.text;
  EXPECT_TRUE(a.value.is_null());
  // The expected folder is built as data home, then Corvane/profiles, then the selected server id
  // ("test" here), then Logs.
  fs::path logs = home.data() / "Corvane/profiles/test/Logs";
  EXPECT_TRUE(fs::is_directory(logs));
  // The command creates the folder but writes nothing into it.
  EXPECT_TRUE(fs::is_empty(logs));
  // The fake shell records each request as "open_external:<path>", so exactly one open of this
  // folder must be on record.
  EXPECT_EQ(h.shell().calls(), std::vector<std::string>{"open_external:" + logs.string()});
}

TEST(OpenLogsFolder, FollowsTheCurrentSelection) {
  TempHome home;
  // With no settings given, the first call goes to the "main" profile, as the first expected call
  // shows.
  Harness h(test::sample_catalog());
  register_game_commands(h.table());
  ASSERT_TRUE(h.call("open_logs_folder").ok());
  // The selection is changed through the shared state between the two calls, so the second call
  // must read it again rather than keep the first answer.
  h.state().settings.with([](Settings& s) { s.selectedServer = "test"; });
  ASSERT_TRUE(h.call("open_logs_folder").ok());
  auto calls = h.shell().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].ends_with("/profiles/main/Logs"));
  EXPECT_TRUE(calls[1].ends_with("/profiles/test/Logs"));
}

TEST(OpenLogsFolder, OpenerFailureKeepsTheFolder) {
  TempHome home;
  Harness h(test::sample_catalog());
  register_game_commands(h.table());
  // Makes the fake shell's open fail with this text; the answer must carry the code "open_failed"
  // and pass the text through unchanged.
  h.shell().open_error = "no application for folders";
  Answer a = h.call("open_logs_folder");
  ASSERT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.code(), "open_failed");
  EXPECT_EQ(a.message(), "no application for folders");
  // The folder is created before the open is tried, so it stays after the open fails.
  EXPECT_TRUE(fs::is_directory(home.data() / "Corvane/profiles/main/Logs"));
}

TEST(OpenLogsFolder, FolderFailureIsIo) {
  TempHome home;
  // A regular file where the profiles folder belongs makes folder creation fail, and the system's
  // own message comes back under the code "io".
  test::write_text(home.data() / "Corvane/profiles", "a file in the way");
  Harness h(test::sample_catalog());
  register_game_commands(h.table());
  Answer a = h.call("open_logs_folder");
  ASSERT_EQ(a.kind, Answer::Kind::error);
  EXPECT_EQ(a.code(), "io");
  EXPECT_EQ(a.message(), "Not a directory");
  EXPECT_TRUE(h.shell().calls().empty());
}

TEST(OpenLogsFolder, PathWithInvalidUtf8IsShownWithReplacements) {
  TempHome home;
  // The data folder now comes from XDG_DATA_HOME, whose path holds the byte 0xFF, which is not
  // valid UTF-8.
  home.env().set("XDG_DATA_HOME", (home.root() / "d\xFF").string());
  Harness h(test::sample_catalog());
  register_game_commands(h.table());
  ASSERT_TRUE(h.call("open_logs_folder").ok());
  // On disk the folder keeps the raw byte.
  EXPECT_TRUE(fs::is_directory(home.root() / "d\xFF/Corvane/profiles/main/Logs"));
  // The text handed to the shell has that byte replaced by the three-byte UTF-8 form of U+FFFD.
  EXPECT_EQ(h.shell().calls(),
            std::vector<std::string>{"open_external:" + home.root().string() +
                                     "/d\xEF\xBF\xBD/Corvane/profiles/main/Logs"});
}

}  // namespace
}  // namespace corvane
