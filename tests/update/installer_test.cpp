#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_home.hpp"
#include "update/fixtures.hpp"
#include "update/installer.hpp"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Installer : public testing::Test {
 protected:
  Installer() {
    fs::create_directories(folder_);
    write_text(appimage_, "old launcher");
    fs::permissions(appimage_, static_cast<fs::perms>(0750));
    env_.set("APPIMAGE", appimage_.string());
  }
  test::TempDir dir_;
  fs::path folder_ = dir_ / "Apps";
  fs::path appimage_ = folder_ / "Corvane.AppImage";
  test::EnvGuard env_;
};

TEST_F(Installer, PutsTheNewFileInPlaceKeepingItsModeAndTheRunningInode) {
  int running = ::open(appimage_.c_str(), O_RDONLY);
  ASSERT_GE(running, 0);
  struct stat before{};
  ASSERT_EQ(::fstat(running, &before), 0);

  ASSERT_TRUE(install_package("new launcher bytes"));

  EXPECT_EQ(read_text(appimage_), "new launcher bytes");
  struct stat after{};
  ASSERT_EQ(::stat(appimage_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Corvane.AppImage"});
  // What the running program has open still reads the old bytes.
  char buffer[64] = {};
  ASSERT_EQ(::pread(running, buffer, sizeof buffer, 0), 12);
  EXPECT_EQ(std::string(buffer), "old launcher");
  ::close(running);
}

TEST_F(Installer, RemovesTheTemporaryFoldersOfKilledInstallsOnly) {
  // What an install killed midway leaves: a folder holding part of an AppImage.
  const std::string stale[] = {".Corvane.AppImage.update-Ab3dE9", ".Corvane.AppImage.update-000000"};
  for (const auto& name : stale) write_text(folder_ / name / "Corvane.AppImage", "half an AppImage");

  // Everything else stays: other names, other AppImages, files, links, other folders.
  fs::create_directories(dir_ / "elsewhere");
  write_text(dir_ / "elsewhere" / "keep", "kept");
  const std::string kept_folders[] = {
      ".Corvane.AppImage.update-Ab3dE",    ".Corvane.AppImage.update-Ab3dE9x", ".Corvane.AppImage.update-Ab_dE9",
      ".Corvane.AppImage.update-Ab3dЖ",    "Corvane.AppImage.update-Ab3dE9",   ".Other.AppImage.update-Ab3dE9",
      ".Corvane.AppImage.upgrade-Ab3dE9",  ".Corvane.AppImage.update-Live01",
  };
  for (const auto& name : kept_folders) write_text(folder_ / name / "inside", "kept");
  write_text(folder_ / ".Corvane.AppImage.update-File01", "a file");
  fs::create_directory_symlink(dir_ / "elsewhere", folder_ / ".Corvane.AppImage.update-Link01");
  write_text(dir_ / ".Corvane.AppImage.update-Ab3dE9" / "inside", "beside another file");
  // An install still running in another launcher holds its folder's lock.
  int live = ::open((folder_ / ".Corvane.AppImage.update-Live01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_TRUE(install_package("new launcher"));
  ::close(live);

  EXPECT_EQ(read_text(appimage_), "new launcher");
  std::vector<std::string> expected(std::begin(kept_folders), std::end(kept_folders));
  expected.insert(expected.end(), {"Corvane.AppImage", ".Corvane.AppImage.update-File01",
                                   ".Corvane.AppImage.update-Link01"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder_), expected);
  for (const auto& name : kept_folders) EXPECT_EQ(read_text(folder_ / name / "inside"), "kept") << name;
  EXPECT_EQ(read_text(dir_ / "elsewhere" / "keep"), "kept");
  EXPECT_EQ(read_text(dir_ / ".Corvane.AppImage.update-Ab3dE9" / "inside"), "beside another file");
}

TEST_F(Installer, TakesTheAppImageOutOfATarGz) {
  auto package = test::tar_gz({{test::TarEntry::Kind::file, "README", "read me"},
                               {test::TarEntry::Kind::file, "Corvane.AppImage", "from the archive"}});
  ASSERT_TRUE(install_package(package));
  EXPECT_EQ(read_text(appimage_), "from the archive");
  EXPECT_EQ(fs::status(appimage_).permissions(), static_cast<fs::perms>(0750));
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Corvane.AppImage"});
}

TEST_F(Installer, ALinkIsFollowedToTheFile) {
  fs::path link = dir_ / "corvane";
  fs::create_symlink(appimage_, link);
  env_.set("APPIMAGE", link.string());
  ASSERT_TRUE(install_package("new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(appimage_), "new");
}

TEST_F(Installer, RefusesWithoutARegularAppImageAndTouchesNothing) {
  fs::create_directories(dir_ / "folder.AppImage");
  const std::optional<std::string> values[] = {
      std::nullopt, "", "Apps/Corvane.AppImage", (dir_ / "missing").string(), (dir_ / "folder.AppImage").string()};
  for (const auto& value : values) {
    env_.set("APPIMAGE", value);
    auto done = install_package("new");
    ASSERT_FALSE(done) << value.value_or("(unset)");
    EXPECT_FALSE(done.error().empty());
    EXPECT_EQ(read_text(appimage_), "old launcher");
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Corvane.AppImage"});
  }
}

TEST_F(Installer, RefusesAnArchiveWithTwoAppImagesAndTouchesNothing) {
  auto package = test::tar_gz({{test::TarEntry::Kind::file, "a.AppImage", "a"},
                               {test::TarEntry::Kind::file, "b.AppImage", "b"}});
  ASSERT_FALSE(install_package(package));
  EXPECT_EQ(read_text(appimage_), "old launcher");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"Corvane.AppImage"});
}

}  // namespace
}  // namespace corvane::update
