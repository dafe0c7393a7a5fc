#include <gtest/gtest.h>
#include <fcntl.h>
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
