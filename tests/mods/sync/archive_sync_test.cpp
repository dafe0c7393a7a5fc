/*
 * Drives sync_server_mods end to end against a loopback ArchiveServer. Each test builds a zip in
 * memory, serves it and syncs into a temporary profile. It then checks the Mods folder, the
 * managed names in mods-state.json, the .mods-download staging folder and the Range headers the
 * server logged. The ArchiveSync fixture gives every test a fresh directory and progress shell,
 * and offsets() reads entry header offsets from the central directory so a test can predict where
 * a request starts. Server faults chosen by request index drive the cut, retry and refusal paths.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "mods/archive_server.hpp"
#include "mods/sync/archive_sync.hpp"
#include "mods/sync/state.hpp"
#include "mods/sync/sync.hpp"
#include "mods/sync/sync_fixture.hpp"
#include "mods/sync/sync_folders.hpp"
#include "mods/zip_builder.hpp"
#include "support/fifo.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ArchiveServer;
using test::build_zip;
using test::filler;
using test::folder_files;
using test::ZipEntrySpec;
using Files = std::map<std::string, std::string>;

// Each test gets its own TempDir, so profiles and state files never carry over between tests.
class ArchiveSync : public ::testing::Test {
 protected:
  fs::path profile() const { return dir_.path() / "profiles" / "main"; }
  fs::path mods() const { return profile() / "Mods"; }

  // Attaches the fixture's ProgressShell; tests that sync other profiles build a ModsSyncJob of
  // their own without one.
  std::expected<ModsSyncResult, ModsSyncError> sync(const ArchiveServer& server) {
    ModsSyncJob job;
    job.shell = &shell_;
    job.archive_url = server.url();
    job.profile_dir = profile();
    return sync_server_mods(job);
  }

  std::set<std::string> managed() const {
    return load_mods_state(profile() / "mods-state.json").managed;
  }

  // Entry offsets in the archive, by name.
  static std::map<std::string, std::uint64_t> offsets(const std::string& zip) {
    // The whole archive is passed as its own tail; value() throws if the end record cannot be
    // read, which fails the test.
    auto end = read_archive_tail(zip, zip.size()).value();
    auto entries = parse_central_directory(
        std::string_view(zip).substr(end.directory_offset, end.directory_size), end.entries);
    std::map<std::string, std::uint64_t> out;
    // The offset is where the entry's local header starts, which is also where a resuming range
    // begins in the tests below.
    for (const auto& e : entries.value()) out[e.name] = e.offset;
    return out;
  }

  test::TempDir dir_;
  test::ProgressShell shell_;
};

// Three stored entries of 20 000, 30 000 and 25 000 bytes, each from its own filler seed so their
// contents differ.
const std::vector<ZipEntrySpec> kThree = {
    {"a.zip", filler(20'000, 1)}, {"b.zip", filler(30'000, 2)}, {"c.zip", filler(25'000, 3)}};

// A later entry with the same name overwrites an earlier one, matching the single file that would
// be left in Mods.
Files contents(const std::vector<ZipEntrySpec>& entries) {
  Files out;
  for (const auto& e : entries) out[e.name] = e.data;
  return out;
}

TEST_F(ArchiveSync, FirstSyncThenNothingToDo) {
  std::string zip = build_zip(kThree);
  ArchiveServer server(zip);

  auto first = sync(server);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->updated, 3u);
  EXPECT_EQ(first->removed, 0u);
  EXPECT_FALSE(first->fallback);
  EXPECT_EQ(folder_files(mods()), contents(kThree));
  EXPECT_EQ(managed(), (std::set<std::string>{"a.zip", "b.zip", "c.zip"}));
  EXPECT_FALSE(fs::exists(profile() / ".mods-download"));
  // The tail, then one range for the three consecutive entries.
  auto log = server.log();
  ASSERT_EQ(log.size(), 2u);
  // 65557 is the 22-byte end record plus the longest possible 65535-byte comment, asked for as a
  // suffix range.
  EXPECT_EQ(log[0].range, "bytes=-65557");
  // The entries sit back to back from offset 0, so one range ending at the byte before the central
  // directory covers every header and all the data.
  EXPECT_EQ(log[1].range,
            "bytes=0-" + std::to_string(read_archive_tail(zip, zip.size())->directory_offset - 1));

  server.clear_log();
  auto second = sync(server);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->updated, 0u);
  EXPECT_EQ(second->removed, 0u);
  // All three files match, so the directory alone decides and no body is fetched.
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_EQ(folder_files(mods()), contents(kThree));
  EXPECT_FALSE(fs::exists(profile() / ".mods-download"));
}

TEST_F(ArchiveSync, LocalChangeRemovedEntryAndHandCopiedMod) {
  ArchiveServer server(build_zip(kThree));
  ASSERT_TRUE(sync(server));

  // Same size, other bytes: fetched again. A mod the player copied in: kept.
  std::string changed = kThree[1].data;
  // The size stays 30 000, so only a comparison of the bytes can find the change.
  changed[100] ^= 0x5A;
  test::write_text(mods() / "b.zip", changed);
  test::write_text(mods() / "mine.zip", "the player's own");
  // c.zip leaves the archive; d.zip joins it.
  std::vector<ZipEntrySpec> next = {kThree[0], kThree[1], {"d.zip", filler(10'000, 4)}};
  std::string zip = build_zip(next);
  server.set_archive(zip);
  server.clear_log();

  auto result = sync(server);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 2u);  // b.zip and d.zip
  EXPECT_EQ(result->removed, 1u);  // c.zip
  Files expected = contents(next);
  expected["mine.zip"] = "the player's own";
  EXPECT_EQ(folder_files(mods()), expected);
  EXPECT_EQ(managed(), (std::set<std::string>{"a.zip", "b.zip", "d.zip"}));
  // b.zip and d.zip are neighbours: one range from b.zip's header.
  auto log = server.log();
  ASSERT_EQ(log.size(), 2u);
  // Only the start of the range is compared. Here b.zip's offset is 20035 (a.zip's 30-byte header,
  // its 5-byte name and its 20 000 data bytes), so the prefix is 6 for "bytes=", 5 digits and 1
  // for the dash: 12 characters.
  EXPECT_EQ(log[1].range->substr(0, 6 + std::to_string(offsets(zip)["b.zip"]).size() + 1),
            "bytes=" + std::to_string(offsets(zip)["b.zip"]) + "-");
}

// Downloads are staged on the mount of the folder that Mods leads to, so that
// the final rename never crosses file systems.
TEST_F(ArchiveSync, ModsLinkedElsewhereSyncsOnTheLinkedFoldersFileSystem) {
  // Without a writable folder on a second file system the test is skipped, not failed.
  test::ForeignFolder foreign(dir_.path());
  if (!foreign.path())
    GTEST_SKIP() << "no second file system to write to (tried " << test::ForeignFolder::tried() << ")";
  const std::pair<const char*, fs::path> targets[] = {
      {"another file system", *foreign.path() / "shared" / "mods"},
      {"the same file system", dir_.path() / "shared" / "mods"},
  };
  // Each pass starts from an empty profile whose Mods is a directory link to the target, first on
  // the foreign file system and then on the local one.
  for (const auto& [what, target] : targets) {
    SCOPED_TRACE(what);
    fs::remove_all(profile());
    fs::create_directories(target);
    fs::create_directories(profile());
    fs::create_directory_symlink(target, mods());
    ArchiveServer server(build_zip(kThree));

    auto first = sync(server);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->updated, 3u);
    EXPECT_EQ(folder_files(target), contents(kThree));
    EXPECT_TRUE(fs::is_symlink(mods()));
    // The next sync fetches what went missing, and no download folder stays.
    fs::remove(target / "b.zip");
    auto second = sync(server);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->updated, 1u);
    EXPECT_EQ(folder_files(target), contents(kThree));
    // No staging folder may remain in the profile, beside the linked folder or inside it.
    for (const fs::path& left : {profile() / ".mods-download", target.parent_path() / ".mods-download",
                                 target / ".mods-download"})
      EXPECT_FALSE(fs::exists(left)) << left;
  }
}

// staging_dir_for puts .mods-download in the profile while the Mods target shares the profile's
// file system; otherwise it goes beside the target folder on that folder's own mount.
TEST(ModsStaging, OnTheMountOfTheFolderModsLeadsTo) {
  test::TempDir dir;
  test::ForeignFolder foreign(dir.path());
  if (!foreign.path())
    GTEST_SKIP() << "no second file system to write to (tried " << test::ForeignFolder::tried() << ")";
  const fs::path profile = dir / "profile";
  fs::create_directories(profile / "Mods");
  fs::create_directories(dir / "near" / "mods");
  fs::create_directories(*foreign.path() / "far" / "mods");
  fs::create_directory_symlink(dir / "near" / "mods", profile / "near");
  fs::create_directory_symlink(*foreign.path() / "far" / "mods", profile / "far");
  struct Case {
    const char* what;
    fs::path mods, staging;
  };
  // The foreign case's expected path goes through fs::canonical of the foreign folder, so the
  // result is compared in resolved form.
  std::vector<Case> cases = {
      {"a folder of its own", profile / "Mods", profile / ".mods-download"},
      {"a link within the file system", profile / "near", profile / ".mods-download"},
      {"a link to another file system", profile / "far", fs::canonical(*foreign.path()) / "far" / ".mods-download"},
  };
  // A mount point's parent lies on another mount: the download folder goes inside.
  struct stat shm {}, dev {}, here {};
  // This case is added only when /dev/shm is its own mount, apart from both /dev and the temporary
  // folder. Its parent /dev then lies on another mount, so the staging folder must sit inside
  // /dev/shm.
  if (::stat("/dev/shm", &shm) == 0 && ::stat("/dev", &dev) == 0 && ::stat(dir.path().c_str(), &here) == 0 &&
      shm.st_dev != dev.st_dev && shm.st_dev != here.st_dev) {
    fs::create_directory_symlink("/dev/shm", profile / "root");
    cases.push_back({"a link to a mount point", profile / "root", "/dev/shm/.mods-download"});
  }
  for (const Case& c : cases) EXPECT_EQ(mods::staging_dir_for(profile, c.mods), c.staging) << c.what;
}

// move_into_mods refuses a move between file systems with a message naming the file, and the
// source file stays where it was.
TEST(ModsStaging, AMoveAcrossFileSystemsIsToldInThePlayersWords) {
  test::TempDir dir;
  test::ForeignFolder foreign(dir.path());
  if (!foreign.path())
    GTEST_SKIP() << "no second file system to write to (tried " << test::ForeignFolder::tried() << ")";
  test::write_text(*foreign.path() / "x.zip", "data");
  auto moved = mods::move_into_mods(*foreign.path(), dir.path(), "x.zip");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Не удалось перенести x.zip в папку Mods: она на другом диске, чем папка загрузки");
  EXPECT_TRUE(fs::exists(*foreign.path() / "x.zip"));
}

TEST_F(ArchiveSync, RemovalTouchesOnlySafeManagedNamesThatStillExist) {
  // An empty archive makes every managed name a candidate for removal.
  ArchiveServer server(build_zip({}));
  fs::create_directories(mods());
  test::write_text(mods() / "old.zip", "x");
  test::write_text(dir_.path() / "profiles" / "victim.zip", "outside Mods");
  ModsState state;
  // The names with ".." would land outside Mods and are left alone; gone.zip no longer exists and
  // is not counted.
  state.managed = {"old.zip", "gone.zip", "../victim.zip", "../../profiles/victim.zip"};
  ASSERT_TRUE(save_mods_state(profile() / "mods-state.json", state));

  auto result = sync(server);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 0u);
  EXPECT_EQ(result->removed, 1u);  // old.zip; gone.zip was deleted by hand already
  EXPECT_FALSE(fs::exists(mods() / "old.zip"));
  EXPECT_TRUE(fs::exists(dir_.path() / "profiles" / "victim.zip"));
  // The state is rewritten with an empty managed list, pretty-printed with two-space indentation.
  EXPECT_EQ(test::read_text(profile() / "mods-state.json"), "{\n  \"managed\": []\n}");
}

// One unsafe name fails the whole sync before anything is written: no Mods file, no state file and
// no staging folder.
TEST_F(ArchiveSync, UnsafeNameWritesNothing) {
  ArchiveServer server(build_zip({{"a.zip", "fine"}, {"../e.zip", "escape"}}));
  auto result = sync(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "В архиве модов недопустимое имя файла: ../e.zip");
  EXPECT_TRUE(folder_files(mods()).empty());
  EXPECT_FALSE(fs::exists(profile() / "e.zip"));
  EXPECT_FALSE(fs::exists(profile() / "mods-state.json"));
  EXPECT_FALSE(fs::exists(profile() / ".mods-download"));
}

// Two entries named a.zip that differ in size, in CRC-32 or in both are refused as a corrupt
// archive. The earlier state and the player's files must stay byte for byte.
TEST_F(ArchiveSync, OneNameWithTwoContentsIsCorruptAndWritesNothing) {
  const ZipEntrySpec& x = kThree[0];
  struct Case {
    const char* what;
    ZipEntrySpec again;
  } cases[] = {
      {"other size and CRC-32", {"a.zip", filler(21'000, 5)}},
      {"same size, other CRC-32", {"a.zip", filler(x.data.size(), 5)}},
      {"other size, same CRC-32", {"a.zip", filler(21'000, 5), false, test::crc32_of(x.data)}},
  };
  // What an earlier sync and the player left: none of it may change.
  fs::create_directories(mods());
  test::write_text(mods() / "old.zip", "placed earlier");
  test::write_text(mods() / "mine.zip", "the player's own");
  ModsState state;
  state.managed = {"old.zip"};
  ASSERT_TRUE(save_mods_state(profile() / "mods-state.json", state));
  const std::string state_bytes = test::read_text(profile() / "mods-state.json");
  const Files before = folder_files(mods());

  for (const Case& c : cases) {
    ArchiveServer server(build_zip({x, kThree[1], c.again}));
    // The second attempt shows that a refused sync leaves nothing behind that changes the next
    // one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto result = sync(server);
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().text, "Архив модов повреждён") << c.what;
      // The central directory lies within the tail answer, so the conflict is found before any
      // body range is asked for.
      EXPECT_EQ(server.requests(), 1u + static_cast<std::size_t>(attempt)) << c.what;  // the tail only
      EXPECT_EQ(folder_files(mods()), before) << c.what;
      EXPECT_EQ(test::read_text(profile() / "mods-state.json"), state_bytes) << c.what;
      EXPECT_FALSE(fs::exists(profile() / ".mods-download")) << c.what;
    }
  }
}

// An identical second listing of a.zip, with the same size and CRC-32, merges with the first, so
// only two files are placed.
TEST_F(ArchiveSync, SameFileListedTwiceIsOneEntry) {
  const std::vector<ZipEntrySpec> entries = {kThree[0], kThree[1], kThree[0]};
  ArchiveServer server(build_zip(entries));

  auto first = sync(server);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->updated, 2u);
  const Files expected = {{"a.zip", kThree[0].data}, {"b.zip", kThree[1].data}};
  EXPECT_EQ(folder_files(mods()), expected);
  EXPECT_EQ(managed(), (std::set<std::string>{"a.zip", "b.zip"}));

  server.clear_log();
  auto second = sync(server);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->updated, 0u);
  EXPECT_EQ(second->removed, 0u);
  EXPECT_EQ(server.requests(), 1u);  // the tail only
  EXPECT_EQ(folder_files(mods()), expected);
}

// A 256-byte name fails the sync before any state file is written; once the archive is mended, the
// next sync runs normally.
TEST_F(ArchiveSync, NameTooLongForAFileIsNeverRecorded) {
  const std::string long_name = std::string(252, 'n') + ".zip";  // 256 bytes
  ArchiveServer server(build_zip({{"a.zip", "alpha"}, {long_name, "long"}}));
  auto first = sync(server);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text, "В архиве модов недопустимое имя файла: " + long_name);
  EXPECT_FALSE(fs::exists(profile() / "mods-state.json"));

  // The server mends its archive: the next sync goes through.
  server.set_archive(build_zip({{"a.zip", "alpha"}}));
  auto second = sync(server);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->updated, 1u);
  EXPECT_EQ(managed(), (std::set<std::string>{"a.zip"}));
}

TEST_F(ArchiveSync, RecordedNameThatCannotNameAFileCountsAsGone) {
  // A name no file system holds; and a name of 250 bytes whose whole path in a
  // deeply nested profile is longer than a path may be.
  fs::path deep = dir_.path();
  while (deep.native().size() < 3850) deep /= std::string(200, 'd');
  // The deep profile path is at least 3850 bytes, so with "/Mods/" and the 250-byte name the whole
  // path passes 4100 bytes.
  struct Case {
    fs::path profile;
    std::string name;
  } cases[] = {{profile(), std::string(252, 'n') + ".zip"},
               {deep, std::string(246, 'm') + ".zip"}};
  ArchiveServer server(build_zip({{"a.zip", "alpha"}}));
  // Either way the unusable recorded name counts as not present. Nothing is removed, the name is
  // dropped from the state, and a.zip still ends up in Mods.
  for (const auto& c : cases) {
    ModsState state;
    state.managed = {c.name, "a.zip"};
    fs::create_directories(c.profile);
    ASSERT_TRUE(save_mods_state(c.profile / "mods-state.json", state));
    ModsSyncJob job;
    job.archive_url = server.url();
    job.profile_dir = c.profile;
    auto result = sync_server_mods(job);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->removed, 0u);
    EXPECT_EQ(load_mods_state(c.profile / "mods-state.json").managed,
              (std::set<std::string>{"a.zip"}));
    EXPECT_EQ(folder_files(c.profile / "Mods"), (Files{{"a.zip", "alpha"}}));
  }
}

TEST_F(ArchiveSync, CutInsideAnEntryResumesAtThatEntry) {
  std::string zip = build_zip(kThree);
  auto at = offsets(zip);
  ArchiveServer server(zip);
  // The group answer breaks in the middle of b.zip's data.
  server.set_fault([&](std::size_t index, const ArchiveServer::Logged&) {
    ArchiveServer::Fault fault;
    // 30 is the fixed local header size and 5 the length of "b.zip". The group range starts at
    // offset 0, so counted body bytes equal archive offsets, and the cut falls 1000 bytes into
    // b.zip's data.
    if (index == 1) fault.cut_after = static_cast<std::size_t>(at["b.zip"] + 30 + 5 + 1000);
    return fault;
  });
  auto result = sync(server);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 3u);
  EXPECT_EQ(folder_files(mods()), contents(kThree));
  auto log = server.log();
  ASSERT_EQ(log.size(), 3u);
  // The resumed range starts at b.zip's local header, not at the byte where the cut came; a.zip,
  // already complete, is not asked for again.
  EXPECT_EQ(log[2].range->rfind("bytes=" + std::to_string(at["b.zip"]) + "-", 0), 0u)
      << *log[2].range;
}

// Every body answer stops after 10 bytes, inside a.zip's 30-byte local header, so no attempt
// completes an entry, and the second such failure ends the sync.
TEST_F(ArchiveSync, SecondFailureWithoutProgressEndsTheSync) {
  std::string zip = build_zip(kThree);
  ArchiveServer server(zip);
  server.set_fault([](std::size_t index, const ArchiveServer::Logged&) {
    ArchiveServer::Fault fault;
    if (index >= 1) fault.cut_after = 10;  // inside a.zip's header, every time
    return fault;
  });
  auto result = sync(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(server.requests(), 3u);  // the tail and two attempts
  EXPECT_TRUE(folder_files(mods()).empty());
  // The state file already names everything the sync could have placed.
  EXPECT_EQ(managed(), (std::set<std::string>{"a.zip", "b.zip", "c.zip"}));
}

// A 500 on the group request costs one retry: the tail, the failed attempt and the successful one
// make three requests.
TEST_F(ArchiveSync, FirstRequestFailureIsTriedOnceMore) {
  ArchiveServer server(build_zip(kThree));
  server.set_fault([](std::size_t index, const ArchiveServer::Logged&) {
    ArchiveServer::Fault fault;
    if (index == 1) fault.status = 500;
    return fault;
  });
  auto result = sync(server);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 3u);
  EXPECT_EQ(server.requests(), 3u);
}

// b.zip's entry carries a wrong CRC-32. The group fetch fails at b.zip, and the retry, starting at
// b.zip's header, fails again.
TEST_F(ArchiveSync, WrongCrcFailsAfterItsRetry) {
  std::vector<ZipEntrySpec> entries = kThree;
  entries[1].crc = 0xDEADBEEF;
  std::string zip = build_zip(entries);
  auto at = offsets(zip);
  ArchiveServer server(zip);
  auto result = sync(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Файл скачался с ошибкой: b.zip");
  auto log = server.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].range->rfind("bytes=0-", 0), 0u);
  EXPECT_EQ(log[2].range->rfind("bytes=" + std::to_string(at["b.zip"]) + "-", 0), 0u);
  // a.zip, done before the failure, stays placed; b.zip's downloaded bytes are left in the staging
  // folder and are not moved into Mods.
  EXPECT_EQ(folder_files(mods()), (Files{{"a.zip", kThree[0].data}}));
  EXPECT_EQ(folder_files(profile() / ".mods-download"), (Files{{"b.zip", kThree[1].data}}));
}

// change_archive_after(0, ...) swaps in the shifted archive once the tail has been answered. The
// group request then finds 7 bytes of gap where the directory placed a.zip's header, and nothing
// is placed.
TEST_F(ArchiveSync, ArchiveChangedBetweenRequests) {
  std::string zip = build_zip(kThree);
  std::vector<ZipEntrySpec> shifted = kThree;
  shifted[0].gap_before = 7;
  ArchiveServer server(zip);
  server.change_archive_after(0, build_zip(shifted));
  auto result = sync(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Архив изменился во время загрузки: a.zip");
  EXPECT_TRUE(folder_files(mods()).empty());
}

// m.zip is already in Mods, so only a.zip and z.zip are needed, and m.zip's data is the gap
// between them. 512 KiB is read through in one range (the tail plus one request); 2 MiB splits the
// fetch in two (the tail plus two).
TEST_F(ArchiveSync, GapsUpToOneMebibyteShareARequest) {
  struct Case {
    std::size_t middle;
    std::size_t requests;
  } cases[] = {{512 * 1024, 2}, {2 * 1024 * 1024, 3}};
  for (const auto& c : cases) {
    test::TempDir dir;
    // Local extra fields and filler between entries are skipped on the way.
    std::vector<ZipEntrySpec> entries = {{"a.zip", filler(1000, 1), false, {}, 0, "EXTRA"},
                                         {"m.zip", filler(c.middle, 2)},
                                         {"z.zip", filler(1000, 3), false, {}, 123}};
    ArchiveServer server(build_zip(entries));
    fs::path profile = dir.path() / "p";
    fs::create_directories(profile / "Mods");
    test::write_text(profile / "Mods" / "m.zip", entries[1].data);  // up to date
    ModsSyncJob job;
    job.archive_url = server.url();
    job.profile_dir = profile;
    auto result = sync_server_mods(job);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->updated, 2u);
    EXPECT_EQ(server.requests(), c.requests) << c.middle;
    EXPECT_EQ(folder_files(profile / "Mods"), contents(entries));
  }
}

TEST_F(ArchiveSync, OnlyMissingOrDifferentFilesAreFetched) {
  ArchiveServer server(build_zip(kThree));
  fs::create_directories(mods());
  test::write_text(mods() / "a.zip", kThree[0].data);  // up to date: kept
  // c.zip is missing as well, which makes the second update.
  test::write_text(mods() / "b.zip", "short");         // another size: fetched
  auto result = sync(server);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 2u);
  EXPECT_EQ(folder_files(mods()), contents(kThree));
}

TEST_F(ArchiveSync, AFifoInAModsPlaceIsReplacedWithoutWaiting) {
  // Same size as the entry (none), so only reading it tells them apart: a FIFO
  // is never read, it is fetched over.
  const std::vector<ZipEntrySpec> entries = {{"empty.zip", ""}, kThree[0]};
  ArchiveServer server(build_zip(entries));
  test::make_fifo(mods() / "empty.zip");
  std::expected<ModsSyncResult, ModsSyncError> result;
  EXPECT_TRUE(test::returns_promptly(mods() / "empty.zip", [&] { result = sync(server); }));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 2u);
  // The FIFO has been replaced: both entries are now regular files with the archive's contents.
  EXPECT_EQ(folder_files(mods()), contents(entries));
}

// Every answer ignores the range, so the sync fails on the tail, after Mods was created but before
// any state file was written.
TEST_F(ArchiveSync, RangeIgnoringServerFailsAndSavesNothing) {
  ArchiveServer server(build_zip(kThree));
  server.set_fault([](std::size_t, const ArchiveServer::Logged&) {
    return ArchiveServer::Fault{.ignore_range = true};
  });
  auto result = sync(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Сайт не поддержал частичную загрузку");
  EXPECT_TRUE(fs::is_directory(mods()));
  EXPECT_FALSE(fs::exists(profile() / "mods-state.json"));
}

// The last download event reports 300 000 + 200 000 = 500 000 done of 500 000.
TEST_F(ArchiveSync, ProgressEventsOrderAndTotals) {
  std::vector<ZipEntrySpec> entries = {{"a.zip", filler(300'000, 1)}, {"b.zip", filler(200'000, 2)}};
  ArchiveServer server(build_zip(entries));
  ASSERT_TRUE(sync(server));
  // At 500 000 bytes in 8 KiB pieces, one event per piece would be about 61 events; the bound of
  // 10 below checks the throttle.
  auto texts = shell_.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), R"(mods-progress {"phase":"check","file":"","done":0,"total":0})");
  EXPECT_EQ(texts.back(), R"(mods-progress {"phase":"download","file":"b.zip","done":500000,"total":500000})");
  // Every download event carries the same total and a growing done.
  std::uint64_t last_done = 0;
  // Event 0 is the check event, so the loop starts at 1.
  for (std::size_t k = 1; k < texts.size(); ++k) {
    auto payload = nlohmann::json::parse(texts[k].substr(std::string("mods-progress ").size()));
    EXPECT_EQ(payload["phase"], "download");
    EXPECT_EQ(payload["total"], 500000);
    EXPECT_GE(payload["done"].get<std::uint64_t>(), last_done);
    last_done = payload["done"];
  }
  // Loopback is fast: the throttle keeps the events far below one per 8 KiB piece.
  EXPECT_LT(texts.size(), 10u);

  // Nothing to fetch: the check event only.
  auto before = shell_.texts().size();
  ASSERT_TRUE(sync(server));
  auto after = shell_.texts();
  // A sync with nothing to fetch adds exactly one event, the check.
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), R"(mods-progress {"phase":"check","file":"","done":0,"total":0})");
}

TEST_F(ArchiveSync, OverlappingEntriesAreCorrupt) {
  // b.zip's directory offset points into a.zip's data.
  std::string zip = build_zip(kThree);
  auto end = read_archive_tail(zip, zip.size()).value();
  std::string patched = zip;
  // The first central header is 46 fixed bytes plus the 5-byte name "a.zip", so the second starts
  // 51 bytes in.
  std::size_t central_b = end.directory_offset + 46 + 5;  // second central header
  // Bytes 42 to 45 of a central header hold the entry's local header offset, little-endian. They
  // are set to 10, which lies inside the 20 035 bytes that a.zip occupies from offset 0.
  patched[central_b + 42] = 10;
  patched[central_b + 43] = patched[central_b + 44] = patched[central_b + 45] = 0;
  ArchiveServer server(patched);
  auto result = sync(server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Архив модов повреждён");
}

}  // namespace
}  // namespace corvane
