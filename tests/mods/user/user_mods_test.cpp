/*
 * Checks how the user mods listing reads per-scope folders of ZIP mods. It covers the exact JSON
 * of an empty and a filled view, which file names are kept and in what order, and when a row is
 * flagged as already in a server's build. It also checks that archives whose end records claim
 * huge directories spoil only their own rows, within bounded CPU and memory. Each fixture test
 * runs under a temporary home, writes archives into user scope folders or server Mods folders, and
 * reads the view once against a two-server catalog.
 */
#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "mods/child_run.hpp"
#include "mods/user/user_mods.hpp"
#include "mods/zip_builder.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The modinfo is built as raw JSON text, so `extra` must begin with a comma to add fields after
// the id.
std::string mod(const std::string& id, const std::string& extra = "") {
  return test::mod_with_info(R"({"modid":")" + id + R"(")" + extra + "}");
}

// A scope folder is named by its scope id: "all" or a catalog server id.
class UserModsListing : public ::testing::Test {
 protected:
  fs::path scope(const std::string& id) const { return user_mods_dir() / id; }
  // Mods already in a server's build live in that server's profile Mods folder, separate from the
  // user's scope folders.
  fs::path server_mods(const std::string& id) const { return profiles_dir() / id / "Mods"; }
  ModsView list() const { return read_user_mods(catalog_); }

  test::TempHome home_;
  // The order matters: the scopes list and the rows follow it, "all" first and then the catalog
  // servers in this order.
  std::vector<ServerConfig> catalog_ = test::sample_catalog();  // "main", then "test"
};

// The whole expected output when nothing exists: no rows, "all" plus one scope per catalog server,
// and the optional mod reported as not installed.
const char* const kEmptyView =
    R"({"mods":[],"scopes":[["all","Оба сервера"],["main","Игровой сервер"],["test","Тестовый сервер"]],)"
    R"("optional":[{"id":"hitchlog","name":"Corvane Hitch Log","description":"Записывает, что тормозит )"
    R"(игру: FPS по модам и отчёты о зависаниях. Работает только у вас, на сервер не влияет.",)"
    R"("steps":["Установите мод и зайдите на сервер. Запись начнётся примерно через 10 секунд.",)"
    R"("Поиграйте там, где игра тормозит.","Напишите в чат .fpslog report, чтобы сохранить итоги.",)"
    R"("Откройте папку логов и отправьте администрации файлы corvane-fps.log и corvane-fps-summary.txt.",)"
    R"("Когда мод больше не нужен, удалите его: запись немного нагружает игру."],"installed":false}]})";

TEST_F(UserModsListing, NoFoldersGiveScopesAndTheOptionalModAndCreateNothing) {
  EXPECT_EQ(serialize_mods_view(list()).dump(), kEmptyView);
  // Listing only reads; it must not create the application data folder as a side effect.
  EXPECT_FALSE(fs::exists(app_data_dir()));
}

TEST_F(UserModsListing, ExactJsonOfRows) {
  test::write_text(scope("all") / "Readable.zip",
                   mod("ReadMe", R"(,"name":"Читаемый","version":"1.0","side":"Client","requiredOnServer":false)"));
  // A file that is not a ZIP still gets a row, with null info, rather than being dropped.
  test::write_text(scope("main") / "broken.zip", "not a zip");
  const std::string json = serialize_mods_view(list()).dump();
  const std::string expected_mods =
      R"({"mods":[{"file":"Readable.zip","scope":"all","info":{"modId":"ReadMe","name":"Читаемый",)"
      R"("version":"1.0","side":"client","requiredOnServer":false},"inServerBuild":false},)"
      R"({"file":"broken.zip","scope":"main","info":null,"inServerBuild":false}],"scopes":)";
  // Only the prefix is compared: the rows, "modid" renamed to "modId", and the side "Client"
  // lowered to "client".
  EXPECT_TRUE(json.starts_with(expected_mods)) << json;
}

TEST_F(UserModsListing, NamesOrderAndWhatIsLeftOut) {
  const fs::path all = scope("all");
  // Left out of the listing are ".part" names, hidden names, names with "..", a bare "zip", and
  // extensions other than ".zip" in any case. A name that is not valid UTF-8 is kept under a shown
  // name.
  for (const char* name : {"b.zip", "A.zip", "a.ZIP", "Mod.ZIP", "c.zip.part", ".hidden.zip",
                           "x..y.zip", "zip", "bad\xFF.zip"})
    test::write_text(all / name, mod("m"));
  // A directory and a symlink that end in ".zip" are both skipped even though their names qualify.
  fs::create_directories(all / "d.zip");
  fs::create_symlink(all / "b.zip", all / "e.zip");
  test::write_text(scope("elsewhere") / "other.zip", mod("other"));  // no such scope

  // A.zip and a.ZIP fold alike and keep the folder's order.
  std::vector<std::string> equal_pair;
  // The pair's relative order is whatever the directory yields, so the expected list is taken from
  // it rather than fixed.
  for (const auto& entry : fs::directory_iterator(all)) {
    const std::string name = entry.path().filename().string();
    if (name == "A.zip" || name == "a.ZIP") equal_pair.push_back(name);
  }
  // Sorting folds case: "a.zip" comes before "b.zip"; "b.zip" comes before "bad…" because '.'
  // sorts before 'a'; "mod.zip" comes last. The 0xFF byte is shown as the replacement character.
  const std::vector<std::string> expected = {equal_pair[0], equal_pair[1], "b.zip",
                                             "bad\xEF\xBF\xBD.zip", "Mod.ZIP"};
  EXPECT_EQ(list_zip_files(all), expected);

  ModsView view = list();
  ASSERT_EQ(view.mods.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(view.mods[k].file, expected[k]);
    EXPECT_EQ(view.mods[k].scope, "all");
  }
  // Index 3 is the renamed file; opening it by its shown name fails, so it has no info.
  EXPECT_FALSE(view.mods[3].info.has_value());  // the file is not found under the shown name
  EXPECT_TRUE(view.mods[4].info.has_value());
}

// A row is flagged when its mod id, compared without case, is in the build of any server its scope
// covers; "all" covers both.
TEST_F(UserModsListing, ServerBuildWarningFollowsTheScopesServers) {
  // examplemod is in the second server's build only.
  test::write_text(server_mods("test") / "server-copy.zip", mod("examplemod"));
  test::write_text(server_mods("test") / "same-name.zip", mod("other"));
  // An unreadable archive in a server build is ignored and does not fail the listing.
  test::write_text(server_mods("main") / "unreadable.zip", "junk");
  test::write_text(scope("all") / "Example.zip", mod("ExampleMod"));
  test::write_text(scope("main") / "Example.zip", mod("ExampleMod"));
  test::write_text(scope("test") / "Example.zip", mod("EXAMPLEMOD"));
  test::write_text(scope("test") / "Second.zip", mod("ExampleMod"));
  // A matching file name is not enough: without a readable mod id this row stays unflagged.
  test::write_text(scope("test") / "same-name.zip", "unreadable, though a server mod has its name");

  ModsView view = list();
  std::vector<std::tuple<std::string, std::string, bool>> rows;
  for (const auto& m : view.mods) rows.emplace_back(m.scope, m.file, m.inServerBuild);
  // The "main" row is false because only "test" has the id. In the test scope, "same-name" sorts
  // before "Second" because "sa" precedes "se".
  const std::vector<std::tuple<std::string, std::string, bool>> expected = {
      {"all", "Example.zip", true},
      {"main", "Example.zip", false},
      {"test", "Example.zip", true},
      {"test", "same-name.zip", false},
      {"test", "Second.zip", true},
  };
  EXPECT_EQ(rows, expected);
}

// The sparse files take no disk space, so only the claims in their end records can make reading
// them costly.
TEST_F(UserModsListing, HugeDirectoryClaimsSpoilOnlyTheirOwnRows) {
  // Sparse files whose end records claim a 30 GiB (ZIP64) or a 2 GiB directory.
  constexpr std::uint64_t kGiB = 1ull << 30;
  auto zip64_claim = [&](const fs::path& path) {
    // 30 GiB - 98 puts the claimed directory right before the 98 bytes of end records, inside the
    // file.
    test::write_sparse_file(path, 30 * kGiB,
                            test::directory_claim_end(30 * kGiB, 1, 30 * kGiB - 98, true));
  };
  zip64_claim(scope("all") / "huge64.zip");
  zip64_claim(server_mods("test") / "huge64.zip");
  // A file of 2 GiB + 22 bytes whose 22-byte classic record claims 0xFFFE entries in a 2 GiB
  // directory starting at 0.
  test::write_sparse_file(scope("main") / "huge.zip", 2 * kGiB + 22,
                          test::directory_claim_end(2 * kGiB + 22, 0xFFFE, 2 * kGiB, false));
  test::write_text(scope("all") / "good.zip", mod("good"));

  // Runs in a child process so that CPU time and peak memory growth can be measured, and a crash
  // or hang cannot take down the test binary.
  auto run = test::run_in_child([&] { return serialize_mods_view(list()).dump(); });
  ASSERT_TRUE(run.finished);
  EXPECT_LT(run.cpu, std::chrono::seconds(1)) << "of CPU";
  // Peak growth is in KiB: 16 * 1024 is 16 MiB, far below either claimed directory.
  EXPECT_LT(run.peak_growth_kib, 16 * 1024);
  // Parsing without exceptions returns a discarded value on bad text, which fails the is_object
  // check and prints the answer.
  const auto view = nlohmann::json::parse(run.answer, nullptr, false);
  ASSERT_TRUE(view.is_object()) << run.answer;
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  // Each huge archive still gets its row, with null info. The huge server-build archive does not
  // spoil the good row.
  for (const auto& m : view.at("mods")) {
    const auto& info = m.at("info");
    rows.emplace_back(m.at("scope"), m.at("file"),
                      info.is_null() ? "" : info.at("modId").get<std::string>());
  }
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"all", "good.zip", "good"}, {"all", "huge64.zip", ""}, {"main", "huge.zip", ""}};
  EXPECT_EQ(rows, expected);
}

// A scope must match a known id exactly, so a trailing space, other case, empty or ".." are all
// rejected.
TEST(ModPathInScope, OnlyKnownScopesAndSafeNames) {
  const fs::path root = "/data/user-mods";
  const std::vector<std::string> scopes = {"all", "main"};
  EXPECT_EQ(mod_path_in_scope(root, scopes, "main", "Mod.zip").value(), root / "main" / "Mod.zip");
  // A file must be a single path component ending in ".zip" with a non-empty stem. Every rejection
  // returns the same message.
  for (auto [scope, file] : std::vector<std::pair<std::string, std::string>>{
           {"main ", "Mod.zip"}, {"Main", "Mod.zip"}, {"", "Mod.zip"}, {"..", "Mod.zip"},
           {"main", "a/Mod.zip"}, {"main", "../Mod.zip"}, {"main", "Mod.rar"}, {"main", ".zip"}})
    EXPECT_EQ(mod_path_in_scope(root, scopes, scope, file).error(), "Такого мода нет")
        << scope << " " << file;
}

}  // namespace
}  // namespace corvane
