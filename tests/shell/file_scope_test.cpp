// Which local files the page may load through the local-file scheme, under
// different HOME / XDG / user-dirs set-ups.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/file_scope.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::TempHome;
using test::write_text;

// The URL path a page makes with shell.core.fileUrl: "/" + encodeURIComponent(path).
std::string url_path(const fs::path& path) {
  std::string out = "/";
  for (char ch : path.string()) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class FileScope : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(home.config() / "user-dirs.dirs",
               "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Картинки\"\n");
    shots = home.home() / "Картинки" / "Vintagestory";
    thumbs = home.cache() / "Corvane" / "thumbnails";
    write_text(shots / "2024-01-01 shot.png", "png");
    write_text(thumbs / "abc.jpg", "jpg");
  }
  bool allowed(const fs::path& path) {
    return resolve_local_file(url_path(path), local_file_roots()).has_value();
  }
  TempHome home;
  fs::path shots, thumbs;
};

TEST_F(FileScope, Decisions) {
  write_text(home.home() / "Картинки" / "other.png", "png");
  write_text(home.data() / "Corvane" / "settings.json", "{}");
  write_text(home.root() / "outside.png", "png");
  fs::create_symlink(home.root() / "outside.png", shots / "escape.png");
  fs::create_symlink(shots / "2024-01-01 shot.png", shots / "alias.png");
  fs::create_directories(shots / "sub");
  write_text(shots / "sub" / "deep.png", "png");

  const std::pair<fs::path, bool> cases[] = {
      {shots / "2024-01-01 shot.png", true},
      {thumbs / "abc.jpg", true},
      {shots / "sub" / "deep.png", true},
      {shots / "alias.png", true},                          // link that stays inside
      {shots / "escape.png", false},                        // link that leaves the folder
      {shots / ".." / "other.png", false},                  // ".." out of the folder
      {shots / ".." / "Vintagestory" / "2024-01-01 shot.png", true},
      {home.home() / "Картинки" / "other.png", false},      // pictures, not the game's folder
      {home.data() / "Corvane" / "settings.json", false},   // the settings file
      {thumbs / ".." / ".." / ".." / ".local/share/Corvane/settings.json", false},
      {shots, false},                                       // the folder itself
      {shots / "missing.png", false},
      {"/etc/passwd", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(allowed(path), expected) << path;
}

TEST_F(FileScope, UrlForms) {
  auto roots = local_file_roots();
  std::string plain = shots.string() + "/2024-01-01 shot.png";
  EXPECT_TRUE(resolve_local_file(url_path(plain), roots));
  // Slashes left as they are, only the space encoded.
  std::string half = plain;
  half.replace(half.find(' '), 1, "%20");
  EXPECT_TRUE(resolve_local_file(half, roots));
  // Encoded ".." segments are decoded before the path is resolved.
  std::string dots = url_path(shots) + "%2F%2E%2E%2F%2E%2E%2Fother.png";
  write_text(home.home() / "other.png", "png");
  EXPECT_FALSE(resolve_local_file(dots, roots));
  // A NUL byte cuts nothing short: refused.
  EXPECT_FALSE(resolve_local_file(url_path(plain) + "%00.txt", roots));
  EXPECT_FALSE(resolve_local_file("", roots));
  EXPECT_FALSE(resolve_local_file("/", roots));
}

// A local-file URL names a file only behind the run's token.
TEST(FileToken, OnlyTheExactTokenOpensThePath) {
  const std::string token = "0123456789abcdef";
  struct Case {
    std::string path;
    std::optional<std::string> rest;
  };
  const Case cases[] = {
      {"/0123456789abcdef/%2Fhome%2Fa.png", "/%2Fhome%2Fa.png"},
      {"/0123456789abcdef/", "/"},
      {"/%2Fhome%2Fa.png", std::nullopt},                 // no token at all
      {"/0123456789abcdeX/%2Fhome%2Fa.png", std::nullopt},  // a wrong one
      {"/0123456789abcde/%2Fhome%2Fa.png", std::nullopt},   // one character short
      {"/0123456789abcdef0/%2Fa.png", std::nullopt},        // one too many
      {"/0123456789abcdef", std::nullopt},
      {"0123456789abcdef/%2Fa.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto rest = after_file_token(c.path, token);
    EXPECT_EQ(rest ? std::optional<std::string>(*rest) : std::nullopt, c.rest) << c.path;
  }
  EXPECT_FALSE(after_file_token("//a.png", ""));  // an empty token opens nothing
}

TEST_F(FileScope, FollowsTheEnvironment) {
  // Another cache folder: the old thumbnails are out of scope, the new ones in.
  fs::path other_cache = home.root() / "cache2";
  write_text(other_cache / "Corvane" / "thumbnails" / "new.jpg", "jpg");
  home.env().set("XDG_CACHE_HOME", other_cache.string());
  EXPECT_FALSE(allowed(thumbs / "abc.jpg"));
  EXPECT_TRUE(allowed(other_cache / "Corvane" / "thumbnails" / "new.jpg"));

  // Another configuration folder whose user-dirs names an absolute folder.
  fs::path config2 = home.root() / "config2";
  fs::path pictures2 = home.root() / "pics";
  write_text(config2 / "user-dirs.dirs", "XDG_PICTURES_DIR=\"" + pictures2.string() + "\"\n");
  write_text(pictures2 / "Vintagestory" / "a.png", "png");
  home.env().set("XDG_CONFIG_HOME", config2.string());
  EXPECT_TRUE(allowed(pictures2 / "Vintagestory" / "a.png"));
  EXPECT_FALSE(allowed(shots / "2024-01-01 shot.png"));
}

TEST_F(FileScope, PicturesFolderThatIsALink) {
  fs::path real = home.root() / "real-pictures";
  fs::create_directories(real / "Vintagestory");
  write_text(real / "Vintagestory" / "x.png", "png");
  fs::create_directory_symlink(real, home.home() / "Pics");
  write_text(home.config() / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Pics\"\n");
  EXPECT_TRUE(allowed(home.home() / "Pics" / "Vintagestory" / "x.png"));
  EXPECT_TRUE(allowed(real / "Vintagestory" / "x.png"));
}

TEST_F(FileScope, WithoutPicturesFolderOnlyThumbnails) {
  fs::remove(home.config() / "user-dirs.dirs");
  EXPECT_FALSE(allowed(shots / "2024-01-01 shot.png"));
  EXPECT_TRUE(allowed(thumbs / "abc.jpg"));
}

}  // namespace
}  // namespace corvane
