/*
 * Tests dir_size and cache_targets. dir_size adds the file sizes under a folder and counts each
 * symbolic link as the length of its target path, without following it. cache_targets lists the
 * thumbnails folder, then each profile's Cache and .mods-download folders.
 */
#include "game/cache.hpp"

#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TempHome;
using test::write_text;

TEST(DirSize, CountsLinksByTheirOwnLength) {
  TempDir dir;
  write_text(dir / "big/file", std::string(4096, 'b'));
  write_text(dir / "tree/a", std::string(3, 'a'));
  write_text(dir / "tree/deeper/b", std::string(4, 'b'));
  fs::create_symlink(dir / "big", dir / "tree/to-folder");
  fs::create_symlink(dir / "big/file", dir / "tree/to-file");
  fs::create_symlink(dir / "nowhere", dir / "tree/broken");
  // Each link counts as the length of the target path string given to create_symlink. The 4096
  // bytes inside big are not counted, because tree only links to it.
  const std::uint64_t links =
      (dir / "big").string().size() + (dir / "big/file").string().size() +
      (dir / "nowhere").string().size();
  EXPECT_EQ(dir_size(dir / "tree"), 3 + 4 + links);
  // A missing folder counts as zero instead of failing.
  EXPECT_EQ(dir_size(dir / "missing"), 0u);
  EXPECT_EQ(dir_size(dir / "big/file"), 0u);  // not a folder
}

TEST(CacheTargets, ThumbnailsThenEachProfilesCacheAndDownloads) {
  TempHome home;
  fs::create_directories(profiles_dir() / "main");
  auto targets = cache_targets();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0], thumbnails_dir());
  EXPECT_EQ(targets[1], profiles_dir() / "main" / "Cache");
  EXPECT_EQ(targets[2], profiles_dir() / "main" / ".mods-download");
}

}  // namespace
}  // namespace corvane
