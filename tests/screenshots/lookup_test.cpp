// Finding the one screenshot a thumbnail request names: the same answers as
// looking it up in the listing, at a cost that does not grow with the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "screenshots/screenshots.hpp"
#include "screenshots/shots_fixture.hpp"
#include "screenshots/thumbnail_path.hpp"
#include "support/fifo.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::write_text;

using Lookup = test::ShotsTest;

// What the listing holds under the name: its first entry of that name.
std::optional<ScreenshotEntry> listed(const fs::path& folder, const std::string& name) {
  auto entries = scan_screenshots(folder);
  EXPECT_TRUE(entries);
  if (!entries) return std::nullopt;
  for (const ScreenshotEntry& entry : *entries)
    if (entry.name == name) return entry;
  return std::nullopt;
}

TEST_F(Lookup, AcceptsExactlyTheNamesTheListingHolds) {
  const std::string bad = "bad\xFF.png";
  const std::string files[] = {"shot.png", "UPPER.PNG", ".png", "..png", "c:x.png", "a\\b.png",
                               "space name.jpeg", "ёлка.webp", "notes.txt", bad,
                               // Two stored names that are not UTF-8 and one that is, all
                               // listed as "twin\uFFFD.png": the newest wins.
                               "twin\xFE.png", "twin\xFF.png", "twin\xEF\xBF\xBD.png"};
  for (const std::string& f : files) write_text(shots / f, f);
  test::set_mtime(shots / "twin\xFE.png", 3000);
  test::set_mtime(shots / "twin\xFF.png", 1000);
  test::set_mtime(shots / "twin\xEF\xBF\xBD.png", 2000);
  fs::create_symlink(shots / "shot.png", shots / "link.png");
  fs::create_symlink(shots / "nowhere.png", shots / "dangling.png");
  fs::create_directory(shots / "dir.png");
  test::make_fifo(shots / "fifo.png");
  write_text(shots / "sub" / "inner.png", "inner");
  write_text(home.home() / "Pictures" / "outside.png", "outside");

  // Every listed screenshot has its thumbnail already: the command answers
  // without decoding anything.
  auto entries = scan_screenshots(shots);
  ASSERT_TRUE(entries);
  for (const ScreenshotEntry& entry : *entries) write_text(thumbnail_path(thumbs, entry), "jpeg");

  std::vector<std::string> names = {
      "shot.png", "UPPER.PNG", ".png", "..png", "c:x.png", "a\\b.png", "space name.jpeg",
      "ёлка.webp", "bad\xEF\xBF\xBD.png", "twin\xEF\xBF\xBD.png",
      // Not listed: another case, another kind of entry, not in the folder itself.
      "SHOT.png", "shot.PNG", "upper.png", "notes.txt", "link.png", "dangling.png", "dir.png",
      "fifo.png", "missing.png", "sub/inner.png", "./shot.png", "../outside.png",
      "../Vintagestory/shot.png", (shots / "shot.png").string(), "", ".", "..", "sub",
      std::string("shot.png\0", 9), std::string("shot.png\0.png", 13), std::string(300, 'a') + ".png",
      "bad?.png", "twin.png"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto expected = listed(shots, name);
    auto found = find_screenshot(shots, name);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->has_value(), expected.has_value());
    Answer answer = thumbnail(name);
    if (expected) {
      EXPECT_EQ((*found)->name, expected->name);
      EXPECT_EQ((*found)->path, expected->path);
      EXPECT_EQ((*found)->modified, expected->modified);
      EXPECT_EQ((*found)->size, expected->size);
      ASSERT_TRUE(answer.ok()) << answer.message();
      EXPECT_EQ(answer.value, thumbnail_path(thumbs, *expected).string());
    } else {
      EXPECT_EQ(answer.code(), "bad_name");
      EXPECT_EQ(answer.message(), "Такого скриншота нет");
    }
  }
  // The name as stored, not UTF-8, is never a listed name.
  EXPECT_FALSE(find_screenshot(shots, bad).value().has_value());
  EXPECT_EQ(listed(shots, "twin\xEF\xBF\xBD.png")->path, shots / "twin\xFE.png");
}

TEST_F(Lookup, FolderFailsAsTheListingDoes) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& folder);
  } cases[] = {
      {"missing", [](const fs::path&) {}},
      {"a file", [](const fs::path& folder) { write_text(folder, "not a folder"); }},
      {"a dangling link", [](const fs::path& folder) { fs::create_symlink(folder.parent_path() / "gone", folder); }},
      {"a link to the folder",
       [](const fs::path& folder) {
         write_text(folder.parent_path() / "real" / "shot.png", "png");
         fs::create_directory_symlink(folder.parent_path() / "real", folder);
       }},
      {"not searchable",
       [](const fs::path& folder) {
         write_text(folder / "shot.png", "png");
         fs::permissions(folder, fs::perms::owner_read);
       }},
      {"not readable",
       [](const fs::path& folder) {
         write_text(folder / "shot.png", "png");
         fs::permissions(folder, fs::perms::owner_exec);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    if (fs::exists(shots, ignored)) fs::permissions(shots, fs::perms::owner_all, ignored);
    fs::remove_all(shots, ignored);
    fs::remove_all(shots.parent_path() / "real", ignored);
    fs::create_directories(shots.parent_path());
    c.make(shots);

    Answer listing = list();
    Answer answer = thumbnail("shot.png");
    if (!listing.ok()) {
      EXPECT_EQ(answer.code(), listing.code());
      EXPECT_EQ(answer.message(), listing.message());
    } else if (listing.value.empty()) {
      EXPECT_EQ(answer.code(), "bad_name");
    } else {
      // Listed: the answer is its thumbnail (the file is no picture, so making fails).
      EXPECT_EQ(answer.code(), "thumbnail");
    }
  }
  fs::permissions(shots, fs::perms::owner_all);
}

// CPU time of the whole process (every thread, user and system).
double process_cpu_seconds() {
  timespec now {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TEST_F(Lookup, ARequestDoesNotReadTheWholeFolder) {
  write_text(shots / "shot.png", "png");
  auto entry = find_screenshot(shots, "shot.png");
  ASSERT_TRUE(entry && *entry);
  write_text(thumbnail_path(thumbs, **entry), "jpeg");
  for (int i = 0; i < 20'000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "filler-%05d.png", i);
    int fd = ::openat(AT_FDCWD, (shots / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  ASSERT_TRUE(thumbnail("shot.png").ok());

  // Reading and sorting 20,000 entries per request costs tens of milliseconds of
  // CPU each; looking at the one name costs next to nothing.
  constexpr int kRequests = 20;
  const double start = process_cpu_seconds();
  for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(thumbnail("shot.png").ok());
  const double spent = process_cpu_seconds() - start;
  EXPECT_LT(spent, 0.2) << "s of CPU for " << kRequests << " requests";
}

}  // namespace
}  // namespace corvane
