/*
 * Drives the user-mod commands through a test Harness over a sample catalog, with a temporary home
 * holding user_mods_dir(). Mods live in scope folders such as "all", "main" and "test". The
 * fixture writes zips there with client_mod, answers the file chooser through the shell's
 * file_answer, and reads each answer's "mods" as (scope, file) rows. Tests cover refusals with
 * their codes and Russian texts, replacing older copies of a mod id, long names, self-copies,
 * links, huge directory claims, a running game blocking changes, thrown exceptions and concurrent
 * installs of the bundled optional mod.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <new>

#include "core/paths.hpp"
#include "mods/user/commands.hpp"
#include "mods/user/mod_info.hpp"
#include "mods/user/optional_mod.hpp"
#include "mods/user/user_mod_commands.hpp"
#include "mods/user/user_mods.hpp"
#include "mods/zip_builder.hpp"
#include "support/command_harness.hpp"
#include "support/stand_in_game.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;

// A zip whose modinfo.json gives the id, the version, the name "Name <id>" and the client side,
// which add accepts with no further condition.
std::string client_mod(const std::string& id, const std::string& version = "1") {
  return test::mod_with_info(R"({"modid":")" + id + R"(","name":"Name )" + id +
                             R"(","version":")" + version + R"(","side":"Client"})");
}

class UserModCommands : public ::testing::Test {
 protected:
  // Registers the commands on the harness every test starts with.
  UserModCommands() { register_user_mod_commands(harness_.table()); }

  fs::path scope(const std::string& id) const { return user_mods_dir() / id; }
  // Writes a file to pick outside the launcher's folders.
  fs::path pick(const std::string& name, const std::string& bytes) {
    const fs::path path = home_.root() / "downloads" / name;
    test::write_text(path, bytes);
    // The next file chooser call returns this path.
    harness_.shell().file_answer = path;
    return path;
  }
  Answer add() { return harness_.call("add_user_mod"); }
  Answer move(const std::string& file, const std::string& from, const std::string& to) {
    return harness_.call("move_user_mod", {{"file", file}, {"from", from}, {"to", to}});
  }
  Answer remove(const std::string& file, const std::string& scope_id) {
    return harness_.call("remove_user_mod", {{"file", file}, {"scope", scope_id}});
  }
  Answer install(const std::string& id) {
    return harness_.call("install_optional_mod", {{"id", id}});
  }
  // (scope, file) of every listed mod.
  std::vector<std::pair<std::string, std::string>> rows(const Answer& answer) const {
    std::vector<std::pair<std::string, std::string>> out;
    // Rows keep the answer's order, which the tests expect sorted by scope, then by file name
    // ignoring case: "added.zip" comes before "CorvaneHitchLog.zip".
    for (const auto& m : answer.value.at("mods")) out.emplace_back(m.at("scope"), m.at("file"));
    return out;
  }
  using Rows = std::vector<std::pair<std::string, std::string>>;

  test::TempHome home_;
  test::Harness harness_{test::sample_catalog()};
};

TEST_F(UserModCommands, ListingAnswersTheView) {
  test::write_text(scope("test") / "a.zip", client_mod("a"));
  Answer answer = harness_.call("list_user_mods");
  ASSERT_TRUE(answer.ok()) << answer.value;
  // The command's text must equal the view serialised straight from disk.
  EXPECT_EQ(answer.value_text, serialize_mods_view(read_user_mods(test::sample_catalog())).dump());
  EXPECT_EQ(rows(answer), (Rows{{"test", "a.zip"}}));
}

TEST_F(UserModCommands, ChooserCancelledOrNotLocal) {
  Answer cancelled = add();
  ASSERT_TRUE(cancelled.ok()) << cancelled.value;
  EXPECT_TRUE(cancelled.value.at("mods").empty());
  // With no file_answer set the chooser counts as cancelled; it still opened once, with this title
  // and one filter matching .zip in any case.
  EXPECT_EQ(harness_.shell().titles(), std::vector<std::string>{"Файл мода"});
  auto filters = harness_.shell().filters();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "Мод Vintage Story");
  EXPECT_EQ(filters[0].patterns, std::vector<std::string>{"*.[zZ][iI][pP]"});

  // A chooser error becomes an "io" failure with its text unchanged, and no user mods folder is
  // made.
  harness_.shell().file_answer = std::unexpected(std::string("не на этом компьютере: sftp://h/m.zip"));
  Answer remote = add();
  EXPECT_EQ(remote.code(), "io");
  EXPECT_EQ(remote.message(), "не на этом компьютере: sftp://h/m.zip");
  EXPECT_FALSE(fs::exists(user_mods_dir()));
}

TEST_F(UserModCommands, AddRefusals) {
  struct Case {
    std::string file, bytes, message;
  };
  // Names must end in .zip and not start with a dot; server mods and universal mods required on
  // the server are refused, with the mod's name in the text.
  const std::vector<Case> cases = {
      {"mod.rar", client_mod("a"), "Нужен файл мода в формате .zip"},
      {".hidden.zip", client_mod("a"), "Нужен файл мода в формате .zip"},
      {"text.zip", "plain text", "Это не архив мода"},
      {"server.zip", test::mod_with_info(R"({"name":"Серверный","side":"Server"})"),
       "Серверный работает только на сервере, у игрока он не нужен"},
      {"universal.zip", test::mod_with_info(R"({"name":"Общий","side":"Universal"})"),
       "Общий должен стоять и на сервере, отдельно у игрока он работать не будет"},
  };
  for (const auto& c : cases) {
    pick(c.file, c.bytes);
    Answer answer = add();
    EXPECT_EQ(answer.code(), "user_mods") << c.file;
    EXPECT_EQ(answer.message(), c.message) << c.file;
  }
  // A picked FIFO is no archive; nobody writes to it, and the command must not wait.
  const fs::path fifo = home_.root() / "downloads" / "pipe.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  harness_.shell().file_answer = fifo;
  Answer piped = add();
  EXPECT_EQ(piped.code(), "user_mods");
  EXPECT_EQ(piped.message(), "Это не архив мода");
  // None of the refused adds created the user mods folder.
  EXPECT_FALSE(fs::exists(user_mods_dir()));
}

TEST_F(UserModCommands, AddAcceptsClientAndOptionalUniversalModsKeepingPermissions) {
  // A universal mod with requiredOnServer false is accepted, like a client one; with no earlier
  // copy both land in "all".
  const fs::path source = pick("Optional.zip", test::mod_with_info(
                                                   R"({"side":"universal","requiredOnServer":false})"));
  // Unusual permissions on the source must be carried over to the copy.
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Answer first = add();
  ASSERT_TRUE(first.ok()) << first.value;
  EXPECT_EQ(fs::status(scope("all") / "Optional.zip").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  pick("Client.ZIP", client_mod("client"));
  Answer second = add();
  ASSERT_TRUE(second.ok()) << second.value;
  EXPECT_EQ(rows(second), (Rows{{"all", "Client.ZIP"}, {"all", "Optional.zip"}}));
  EXPECT_EQ(second.value.at("mods")[0].at("info").at("name"), "Name client");
  EXPECT_TRUE(fs::exists(source));  // the picked file stays where it was
}

TEST_F(UserModCommands, NewerCopyReplacesOlderOnesInTheLastScope) {
  // An older copy of the same id in another case, under another file name, in "main".
  test::write_text(scope("main") / "old-name.zip", client_mod("MyMod", "1"));
  pick("new-name.zip", client_mod("mymod", "2"));
  Answer moved_to_main = add();
  ASSERT_TRUE(moved_to_main.ok()) << moved_to_main.value;
  // The new copy takes the old one's scope and the old file is gone, so ids match regardless of
  // ASCII case.
  EXPECT_EQ(rows(moved_to_main), (Rows{{"main", "new-name.zip"}}));
  EXPECT_EQ(moved_to_main.value.at("mods")[0].at("info").at("version"), "2");

  // The same id in "all" and in "test": the copy goes to "test", both old ones go.
  test::write_text(scope("all") / "x1.zip", client_mod("dup"));
  test::write_text(scope("test") / "x2.zip", client_mod("DUP"));
  pick("x3.zip", client_mod("dup", "3"));
  // "test" is the last of the two scopes, so it receives the copy.
  EXPECT_EQ(rows(add()), (Rows{{"main", "new-name.zip"}, {"test", "x3.zip"}}));

  // Non-ASCII case does not fold: Мод and мод are different mods.
  test::write_text(scope("test") / "cyr.zip", client_mod("Мод"));
  pick("cyr2.zip", client_mod("мод"));
  EXPECT_EQ(rows(add()), (Rows{{"all", "cyr2.zip"}, {"main", "new-name.zip"}, {"test", "cyr.zip"},
                               {"test", "x3.zip"}}));
  // No temporary ".part" file is left after a successful add.
  EXPECT_FALSE(fs::exists(scope("test") / "x3.zip.part"));
}

TEST_F(UserModCommands, FailedAddKeepsTheOlderCopy) {
  // A folder stands where the new copy would go: the copy cannot take its place,
  // so the older copy stays and no partial file is left.
  test::write_text(scope("main") / "old.zip", client_mod("keep", "1"));
  // new.zip is a folder holding a file, so the copy cannot be renamed onto it.
  test::write_text(scope("main") / "new.zip" / "blocker", "x");
  pick("new.zip", client_mod("keep", "2"));
  Answer failed = add();
  EXPECT_FALSE(failed.ok()) << failed.value;
  // The older copy survives the failed add.
  EXPECT_EQ(read_mod_info(scope("main") / "old.zip").value().version, "1");
  EXPECT_FALSE(fs::exists(scope("main") / "new.zip.part"));
}

TEST_F(UserModCommands, NamesUpToTheLongestAFileSystemHolds) {
  // The copy in progress keeps only the name's first bytes when ".part" would
  // not fit; a second add of the same file replaces it in place.
  for (const std::size_t length : {250u, 251u, 255u}) {
    SCOPED_TRACE(length);
    // length includes ".zip"; 250 is the last length whose name plus ".part" fits in 255 bytes,
    // and 251 the first that does not.
    const std::string name = std::string(length - 4, 'm') + ".zip";
    pick(name, client_mod("long" + std::to_string(length)));
    Answer added = add();
    ASSERT_TRUE(added.ok()) << added.value;
    // A second add of the same file must replace it, not leave a second file.
    ASSERT_TRUE(add().ok());
    EXPECT_TRUE(fs::is_regular_file(scope("all") / name));
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(scope("all"))) left.push_back(entry.path().filename());
  // One file per length remains, and nothing else such as a shortened partial copy.
  EXPECT_EQ(left.size(), 3u);
  for (const auto& name : left) EXPECT_TRUE(name.ends_with(".zip")) << name;
}

TEST_F(UserModCommands, SameNameInTargetScope) {
  // The same file picked from its own place: copied onto itself, one file.
  test::write_text(scope("all") / "self.zip", client_mod("self"));
  // The chooser returns the stored file itself; copying onto itself must neither fail nor
  // duplicate.
  harness_.shell().file_answer = scope("all") / "self.zip";
  EXPECT_EQ(rows(add()), (Rows{{"all", "self.zip"}}));

  // Another mod under the same name is replaced, not counted as an older copy.
  test::write_text(scope("all") / "shared.zip", client_mod("first"));
  pick("shared.zip", client_mod("second"));
  Answer answer = add();
  ASSERT_TRUE(answer.ok()) << answer.value;
  // The file under the shared name now holds the second mod.
  EXPECT_EQ(read_mod_info(scope("all") / "shared.zip").value().modId, "second");
}

TEST_F(UserModCommands, Moves) {
  test::write_text(scope("all") / "a.zip", client_mod("a"));
  test::write_text(scope("main") / "a.zip", client_mod("other"));

  // A move within one scope succeeds and changes nothing.
  Answer same = move("a.zip", "all", "all");
  ASSERT_TRUE(same.ok()) << same.value;

  // The target already holds another mod as a.zip, so the move is refused and both files stay.
  Answer taken = move("a.zip", "all", "main");
  EXPECT_EQ(taken.code(), "user_mods");
  EXPECT_EQ(taken.message(), "В этой папке уже есть мод с таким именем файла");
  EXPECT_EQ(read_mod_info(scope("all") / "a.zip")->modId, "a");
  EXPECT_EQ(read_mod_info(scope("main") / "a.zip")->modId, "other");

  Answer moved = move("a.zip", "all", "test");  // the folder does not exist yet
  ASSERT_TRUE(moved.ok()) << moved.value;
  EXPECT_EQ(rows(moved), (Rows{{"main", "a.zip"}, {"test", "a.zip"}}));

  // Each is unknown: a scope with a trailing space, a scope that does not exist, a file name with
  // a folder part, and a name not ending in .zip.
  for (auto [file, from, to] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"a.zip", "test ", "all"}, {"a.zip", "test", "nowhere"}, {"x/a.zip", "test", "all"},
           {"a.rar", "test", "all"}}) {
    Answer refused = move(file, from, to);
    EXPECT_EQ(refused.code(), "user_mods") << from << to;
    EXPECT_EQ(refused.message(), "Такого мода нет");
  }
  // A well-formed name that does not exist fails with the system's text.
  Answer missing = move("gone.zip", "all", "main");
  EXPECT_EQ(missing.code(), "user_mods");
  EXPECT_EQ(missing.message(), "No such file or directory");

  // Without "to" the call is refused outright instead of answered with an error code.
  Answer bad_args = harness_.call("move_user_mod", {{"file", "a.zip"}, {"from", "all"}});
  EXPECT_EQ(bad_args.kind, Answer::Kind::refused);
}

TEST_F(UserModCommands, MoveReplacesALinkThatLeadsNowhere) {
  test::write_text(scope("all") / "a.zip", client_mod("a"));
  fs::create_directories(scope("main"));
  // A dangling link in the target counts as free, and the move replaces it with the real file.
  fs::create_symlink(scope("main") / "missing-target.zip", scope("main") / "a.zip");
  Answer moved = move("a.zip", "all", "main");
  ASSERT_TRUE(moved.ok()) << moved.value;
  EXPECT_EQ(rows(moved), (Rows{{"main", "a.zip"}}));
  EXPECT_FALSE(fs::is_symlink(scope("main") / "a.zip"));
  EXPECT_EQ(read_mod_info(scope("main") / "a.zip")->modId, "a");

  // A link that leads to a file is that file: the move is refused, both stay.
  test::write_text(scope("test") / "b.zip", client_mod("b"));
  // b.zip in "all" is a link to a real file in "test".
  fs::create_symlink(scope("test") / "b.zip", scope("all") / "b.zip");
  test::write_text(scope("main") / "b.zip", client_mod("other"));
  Answer taken = move("b.zip", "main", "all");
  // The link counts as an existing file, so the move is refused and the link is left as it was.
  EXPECT_EQ(taken.message(), "В этой папке уже есть мод с таким именем файла");
  EXPECT_TRUE(fs::is_symlink(scope("all") / "b.zip"));
  EXPECT_EQ(read_mod_info(scope("main") / "b.zip")->modId, "other");
}

TEST_F(UserModCommands, HugeDirectoryClaimFailsNoCommand) {
  // A sparse 30 GiB file whose ZIP64 end record claims a directory of all of it.
  constexpr std::uint64_t kSize = 30ull << 30;
  // 30 GiB of which only the end records hold data.
  test::write_sparse_file(scope("main") / "huge.zip", kSize,
                          test::directory_claim_end(kSize, 1, kSize - 98, true));
  test::write_text(scope("all") / "good.zip", client_mod("good"));

  Answer listed = harness_.call("list_user_mods");
  ASSERT_TRUE(listed.ok()) << listed.value;
  EXPECT_EQ(rows(listed), (Rows{{"all", "good.zip"}, {"main", "huge.zip"}}));
  // The unreadable archive is still listed, with null info, and the listing succeeds.
  EXPECT_TRUE(listed.value.at("mods")[1].at("info").is_null());

  // Install and add also answer every mod, so they too must get past the huge file.
  Answer installed = install("hitchlog");
  ASSERT_TRUE(installed.ok()) << installed.value;
  pick("added.zip", client_mod("added"));
  Answer added = add();
  ASSERT_TRUE(added.ok()) << added.value;
  EXPECT_EQ(rows(added), (Rows{{"all", "added.zip"}, {"all", "CorvaneHitchLog.zip"},
                               {"all", "good.zip"}, {"main", "huge.zip"}}));
}

TEST_F(UserModCommands, RemovesOneFileOnly) {
  test::write_text(scope("main") / "a.zip", client_mod("a"));
  Answer removed = remove("a.zip", "main");
  ASSERT_TRUE(removed.ok()) << removed.value;
  // The answer lists what remains, here nothing.
  EXPECT_TRUE(removed.value.at("mods").empty());

  Answer again = remove("a.zip", "main");
  EXPECT_EQ(again.code(), "user_mods");
  EXPECT_EQ(again.message(), "No such file or directory");

  // A folder under a mod's name is never emptied.
  test::write_text(scope("main") / "dir.zip" / "keep.txt", "keep");
  // Removing a folder is refused and its content stays.
  EXPECT_EQ(remove("dir.zip", "main").code(), "user_mods");
  EXPECT_TRUE(fs::exists(scope("main") / "dir.zip" / "keep.txt"));

  // A scope containing ".." is no known scope, so the removal is refused.
  EXPECT_EQ(remove("a.zip", "all/../main").message(), "Такого мода нет");
}

TEST_F(UserModCommands, EverythingButTheListingRefusesWhileAGameRuns) {
  test::write_text(scope("all") / "a.zip", client_mod("a"));
  pick("b.zip", client_mod("b"));
  test::StandInGameOptions options;
  options.run_seconds = 30;
  test::StandInGame game(home_.root() / "game", options);
  auto child = test::ChildProcess::start(game.executable(), {}, game.folder());
  ASSERT_TRUE(child);
  ASSERT_TRUE(test::wait_for_process_name(child->pid(), "Vintagestory", 5s));

  for (const Answer& answer : {add(), move("a.zip", "all", "main"), remove("a.zip", "all"),
                               install("wrong id")}) {
    EXPECT_EQ(answer.code(), "game_running");
    EXPECT_EQ(answer.message(), "Закройте Vintage Story и попробуйте снова");
  }
  EXPECT_TRUE(harness_.shell().titles().empty());  // no chooser was opened
  EXPECT_TRUE(fs::exists(scope("all") / "a.zip"));
  EXPECT_TRUE(harness_.call("list_user_mods").ok());
}

TEST_F(UserModCommands, RecordedRunningServerRefusesToo) {
  // The recorded running server alone, with no game process, is enough to refuse.
  harness_.state().runningServer.with([](auto& id) { id = "main"; });
  EXPECT_EQ(install("hitchlog").code(), "game_running");
}

// A change that throws (here: out of memory) fails its call once, with
// "user_mods" and the exception's text, and the launcher goes on serving calls.
TEST_F(UserModCommands, ChangeThatThrowsAnswersOnce) {
  // Replaces the add handler with one whose change throws bad_alloc, leaving run_user_mods_command
  // to turn the exception into an answer.
  harness_.table().set(CommandId::add_user_mod, [](Call call) {
    run_user_mods_command(std::move(call),
                          [](Services&) -> std::expected<void, CommandError> { throw std::bad_alloc(); });
  });
  // Two rounds show each call is answered once and the failure leaves later calls working.
  for (int round = 0; round < 2; ++round) {
    Answer answer = add();
    EXPECT_EQ(answer.code(), "user_mods");
    EXPECT_EQ(answer.message(), "std::bad_alloc");
  }
  EXPECT_TRUE(harness_.call("list_user_mods").ok());
}

TEST_F(UserModCommands, OptionalModInstallsIntoAllOrWhereItWas) {
  // With no copy installed, the optional mod goes to "all" and no ".optional" folder remains.
  Answer installed = install("hitchlog");
  ASSERT_TRUE(installed.ok()) << installed.value;
  EXPECT_EQ(rows(installed), (Rows{{"all", "CorvaneHitchLog.zip"}}));
  EXPECT_TRUE(installed.value.at("optional")[0].at("installed").get<bool>());
  EXPECT_FALSE(fs::exists(user_mods_dir() / ".optional"));

  // After a move to "test", installing again replaces the copy where it now is.
  ASSERT_TRUE(move("CorvaneHitchLog.zip", "all", "test").ok());
  Answer again = install("hitchlog");
  ASSERT_TRUE(again.ok()) << again.value;
  EXPECT_EQ(rows(again), (Rows{{"test", "CorvaneHitchLog.zip"}}));

  // Ids match exactly: "HitchLog" and the empty id are both unknown.
  for (const char* id : {"HitchLog", ""}) {
    Answer unknown = install(id);
    EXPECT_EQ(unknown.code(), "user_mods");
    EXPECT_EQ(unknown.message(), "Такого мода нет");
  }
}

TEST_F(UserModCommands, InstalledFlagFollowsTheModId) {
  // The installed flag follows the mod id found in any scope, regardless of case, not the file
  // name.
  test::write_text(scope("main") / "renamed.zip", client_mod("CorvaneHITCHLOG"));
  EXPECT_TRUE(harness_.call("list_user_mods").value.at("optional")[0].at("installed").get<bool>());
  fs::remove(scope("main") / "renamed.zip");
  // A file with the expected name but unreadable content does not count as installed.
  test::write_text(scope("main") / "CorvaneHitchLog.zip", "unreadable");
  EXPECT_FALSE(harness_.call("list_user_mods").value.at("optional")[0].at("installed").get<bool>());
}

TEST_F(UserModCommands, OverlappingInstallsBothSucceed) {
  std::vector<std::future<Answer>> calls;
  // Four installs run at once, and each must succeed.
  for (int k = 0; k < 4; ++k)
    calls.push_back(std::async(std::launch::async, [this] { return install("hitchlog"); }));
  for (auto& call : calls) {
    Answer answer = call.get();
    EXPECT_TRUE(answer.ok()) << answer.value;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scope("all")))
    names.push_back(entry.path().filename().string());
  // Only the one zip is left in "all", with no temporary files beside it.
  EXPECT_EQ(names, std::vector<std::string>{"CorvaneHitchLog.zip"});
  EXPECT_FALSE(fs::exists(user_mods_dir() / ".optional"));
}

TEST(OptionalModArchive, ReadsAsTheClientSideHitchLog) {
  test::TempDir dir;
  // The bundled zip bytes, written out so they are read like any user mod.
  const auto bytes = resources::optional_mod_zip();
  test::write_text(dir / "CorvaneHitchLog.zip",
                   std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  auto info = read_mod_info(dir / "CorvaneHitchLog.zip");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->modId, "corvanehitchlog");
  EXPECT_EQ(info->name, "Corvane Hitch Log");
  EXPECT_EQ(info->version, "2.0.0");
  // A client side with requiredOnServer false is what add and install accept.
  EXPECT_EQ(info->side, "client");
  EXPECT_FALSE(info->requiredOnServer);
}

}  // namespace
}  // namespace corvane
