/*
 * A test fixture that gives each screenshot test a fresh temporary HOME whose user-dirs file maps
 * the pictures folder to "$HOME/Pictures". Screenshots are expected under Pictures/Vintagestory
 * and thumbnails under the cache's Corvane/thumbnails; neither folder is created here. list,
 * thumbnail and remove reach the registered commands through the harness.
 */
#pragma once
// A temporary HOME whose pictures folder is "$HOME/Pictures", and a command harness
// routing the screenshot commands.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "screenshots/commands.hpp"
#include "support/command_harness.hpp"
#include "support/temp_home.hpp"

namespace corvane::test {

// Sets both access and modification time to whole seconds; AT_SYMLINK_NOFOLLOW changes a link
// itself, not its target, and a failed ASSERT returns only from this helper.
inline void set_mtime(const std::filesystem::path& path, std::int64_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ShotsTest : public ::testing::Test {
 protected:
  ShotsTest() : harness(sample_catalog()) {
    write_text(home.config() / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
    shots = home.home() / "Pictures" / "Vintagestory";
    thumbs = home.cache() / "Corvane" / "thumbnails";
    register_screenshots_commands(harness.table());
  }

  Answer list() { return harness.call("list_screenshots"); }
  Answer thumbnail(const std::string& name) { return harness.call("screenshot_thumbnail", {{"name", name}}); }
  Answer remove(const std::string& name) { return harness.call("delete_screenshot", {{"name", name}}); }

  TempHome home;
  Harness harness;
  std::filesystem::path shots, thumbs;
};

}  // namespace corvane::test
