// Which files are screenshots, how the folder is listed, stale thumbnails swept
// and which names a delete refuses.
#include <unistd.h>

#include <gtest/gtest.h>

#include "screenshots/screenshots.hpp"
#include "screenshots/shots_fixture.hpp"
#include "screenshots/thumbnail_path.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::write_text;

// The cases pin a case-insensitive last-extension rule over png, jpg, jpeg and webp: a bare
// extension like ".webp" counts, but a trailing ".txt", a missing dot, a shortened "pn" or
// full-width letters do not.
TEST(ScreenshotNames, Rule) {
  const std::pair<const char*, bool> cases[] = {
      {"shot.PNG", true},     {"a.JpEg", true},   {".webp", true},      {"b.jpg", true},
      {"shot.png.txt", false}, {"shot.gif", false}, {"shotpng", false}, {"", false},
      {"x.pn", false},        {"x.ＰＮＧ", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_screenshot_file(name), expected) << name;
}

// The name joins the eight hex digits taken from the file name, the modified time and the size
// with hyphens and adds ".jpg"; thumbnail_path only places that name under the given folder.
TEST(ThumbnailNames, FromNameTimeAndSize) {
  ScreenshotEntry entry{"screenshot.png", "/x/screenshot.png", 700, 512, std::nullopt};
  EXPECT_EQ(thumbnail_name(entry), "edd38424-700-512.jpg");
  EXPECT_EQ(thumbnail_path("/t", entry), fs::path("/t/edd38424-700-512.jpg"));
  entry.name = "a";  // CRC-32 "e8b7be43": zero-filled hex of eight digits
  entry.modified = 0;
  EXPECT_EQ(thumbnail_name(entry), "e8b7be43-0-512.jpg");
  entry.name = "";
  EXPECT_EQ(thumbnail_name(entry), "00000000-0-512.jpg");
}

using Listing = test::ShotsTest;

// Entries sort by modified time descending, with ties broken by name descending, so b.png (2000)
// comes before a.png (2000) and old.JPG (1000) comes last; size is the byte count written, so
// "bbb" gives 3, and thumb is null because no thumbnail file exists.
TEST_F(Listing, NewestFirstThenNamesDescending) {
  write_text(shots / "a.png", "aa");
  write_text(shots / "b.png", "bbb");
  write_text(shots / "old.JPG", "o");
  write_text(shots / "notes.txt", "n");
  test::set_mtime(shots / "a.png", 2000);
  test::set_mtime(shots / "b.png", 2000);
  test::set_mtime(shots / "old.JPG", 1000);
  fs::create_symlink(shots / "a.png", shots / "x.png");   // a link, even to a picture
  fs::create_directory(shots / "dir.png");                 // a folder

  Answer answer = list();
  ASSERT_TRUE(answer.ok()) << answer.value_text << answer.text;
  const std::string s = shots.string();
  EXPECT_EQ(answer.value_text,
            "[{\"name\":\"b.png\",\"path\":\"" + s + "/b.png\",\"modified\":2000,\"size\":3,\"thumb\":null},"
            "{\"name\":\"a.png\",\"path\":\"" + s + "/a.png\",\"modified\":2000,\"size\":2,\"thumb\":null},"
            "{\"name\":\"old.JPG\",\"path\":\"" + s + "/old.JPG\",\"modified\":1000,\"size\":1,\"thumb\":null}]");
}

TEST_F(Listing, FolderStates) {
  // No "Vintagestory" folder: nothing yet, not an error.
  Answer answer = list();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value_text, "[]");
  // Deleting from the missing folder is an io failure, unlike listing it, which answers an empty
  // array.
  EXPECT_EQ(remove("x.png").code(), "io");

  // A file where the folder should be: the system's text.
  write_text(shots, "not a folder");
  // The message is the system's own text for the failure, passed through unchanged.
  answer = list();
  EXPECT_EQ(answer.code(), "io");
  EXPECT_EQ(answer.message(), "Not a directory");

  // No PICTURES entry: every command says so.
  write_text(home.config() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  // Once the PICTURES entry is gone the folder cannot be resolved, so all four commands give the
  // same code and message whatever their argument.
  for (const std::string name : {"list_screenshots", "screenshot_thumbnail", "delete_screenshot",
                                 "open_screenshots_folder"}) {
    answer = harness.call(name, {{"name", "x.png"}});
    EXPECT_EQ(answer.code(), "no_pictures") << name;
    EXPECT_EQ(answer.message(), "Не найдена папка изображений") << name;
  }
  // Checked before the name: a bad name still answers "no_pictures".
  EXPECT_EQ(remove("../x.png").code(), "no_pictures");
}

// One screenshot has a thumbnail under the name thumbnail_path gives, beside an unrelated .jpg, a
// half-written .part and a subfolder; listing should keep only the matching thumbnail and delete
// the other plain files.
TEST_F(Listing, ExistingThumbnailsShownStaleOnesSwept) {
  write_text(shots / "a.png", "png");
  test::set_mtime(shots / "a.png", 1700000000);
  ScreenshotEntry a{"a.png", shots / "a.png", 1700000000, 3, std::nullopt};
  // kept is built from the fields the listing will report (name, the mtime set above, size 3), so
  // it matches only if all three agree.
  const fs::path kept = thumbnail_path(thumbs, a);
  write_text(kept, "jpeg");
  write_text(thumbs / "old.jpg", "stale");
  write_text(thumbs / "0000-1-2.part", "half-written");
  fs::create_directories(thumbs / "sub");
  write_text(thumbs / "sub" / "inner.jpg", "x");

  Answer answer = list();
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer.value.size(), 1u);
  EXPECT_EQ(answer.value[0]["thumb"], kept.string());
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(thumbs / "old.jpg"));
  EXPECT_FALSE(fs::exists(thumbs / "0000-1-2.part"));
  EXPECT_TRUE(fs::exists(thumbs / "sub" / "inner.jpg"));  // folders are never removed

  // The screenshot goes: its thumbnail is swept by the next listing.
  fs::remove(shots / "a.png");
  // With a.png gone no listed entry names kept, so the sweep deletes it as well, while sub
  // survives a second time.
  ASSERT_TRUE(list().ok());
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(thumbs / "sub"));
}

// The listed name shows the invalid byte as U+FFFD, but path keeps the raw bytes, so the file can
// still be opened by it.
TEST_F(Listing, NamesThatAreNotUtf8) {
  const std::string bad = "bad\xFF.png";
  write_text(shots / bad, "png");
  auto entries = scan_screenshots(shots);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "bad\xEF\xBF\xBD.png");
  EXPECT_EQ((*entries)[0].path, shots / bad);  // the bytes on disk, unchanged

  // The listing cannot be written as JSON: a plain refusal, not a command error.
  Answer answer = list();
  EXPECT_EQ(answer.kind, test::Answer::Kind::refused);
  EXPECT_EQ(answer.text, "path contains invalid UTF-8 characters");
}

// The refused names cover a parent step, both separators, a drive-like colon, a double dot inside
// the name, a wrong extension, an empty name, and a NUL that would hide the ".png" after it (13
// counts the NUL). Pictures/x.png exists, so "../x.png" would reach it if accepted.
TEST_F(Listing, DeleteRefusesAnythingButABareScreenshotName) {
  write_text(shots / "keep.png", "k");
  write_text(home.home() / "Pictures" / "x.png", "outside");
  const std::string refused[] = {"../x.png", "a/b.png", "a\\b.png", "c:x.png", "a..b.png",
                                 "x.txt",    "",        std::string("keep.png\0.png", 13)};
  for (const std::string& name : refused) {
    Answer answer = remove(name);
    EXPECT_EQ(answer.code(), "bad_name") << name;
    EXPECT_EQ(answer.message(), "Такого скриншота нет") << name;
  }
  // Both files surviving shows that no refused name reached the disk.
  EXPECT_TRUE(fs::exists(shots / "keep.png"));
  EXPECT_TRUE(fs::exists(home.home() / "Pictures" / "x.png"));
  // A wrong argument type is the shell's own refusal.
  EXPECT_EQ(harness.call("delete_screenshot", {{"name", 5}}).kind, test::Answer::Kind::refused);
}

// never-listed.webp is deleted even though no listing ran first: the delete acts on the folder as
// it is now.
TEST_F(Listing, DeleteRemovesOnlyThatFile) {
  write_text(shots / "a.png", "a");
  write_text(shots / "never-listed.webp", "w");
  fs::create_directory(shots / "dir.png");

  Answer answer = remove("never-listed.webp");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_FALSE(fs::exists(shots / "never-listed.webp"));

  // The removal does not fall back to removing a directory; the failure carries the system's text.
  answer = remove("dir.png");  // an empty folder stays
  EXPECT_EQ(answer.code(), "io");
  EXPECT_EQ(answer.message(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(shots / "dir.png"));

  // A missing file passes the name check and only the removal fails, so the code is io, not
  // bad_name.
  answer = remove("missing.png");
  EXPECT_EQ(answer.code(), "io");
  EXPECT_EQ(answer.message(), "No such file or directory");
  EXPECT_TRUE(fs::exists(shots / "a.png"));
}

// The folder does not exist at first; the command creates it and then passes its path to the
// shell's open_external, which calls() records.
TEST_F(Listing, OpenFolderCreatesItAndHandsItToTheOpener) {
  Answer answer = harness.call("open_screenshots_folder");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_TRUE(fs::is_directory(shots));
  EXPECT_EQ(harness.shell().calls().back(), "open_external:" + shots.string());

  // open_error makes the fake shell's opener fail, and its text comes back as the message under
  // open_failed.
  harness.shell().open_error = "no opener";
  answer = harness.call("open_screenshots_folder");
  EXPECT_EQ(answer.code(), "open_failed");
  EXPECT_EQ(answer.message(), "no opener");

  // With a file where Pictures should be, the folder cannot be created, which gives io rather than
  // open_failed.
  fs::remove_all(home.home() / "Pictures");
  write_text(home.home() / "Pictures", "a file in the way");
  EXPECT_EQ(harness.call("open_screenshots_folder").code(), "io");
}

}  // namespace
}  // namespace corvane
