/*
 * Tests how game folders are recognised and how a stored game path is normalised. is_game_folder
 * needs both Vintagestory and VintagestoryAPI.dll, followed through symlinks, and rejects a
 * Vintagestory that is a directory or a dangling link. normalise_game_path keeps a stored path
 * that is still a game folder. Otherwise it takes the first game folder from
 * game_folder_candidates, or clears the path when none exists. TempHome sets the home directory,
 * so the home-relative candidates land inside the test's own tree.
 */
#include "game/folder.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/stand_in_game.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::StandInGame;
using test::TempDir;
using test::TempHome;
using test::write_text;

TEST(GameFolder, WhatCountsAsAGameFolder) {
  TempDir dir;
  StandInGame real(dir / "real");

  // A directory named like the executable must not count, even with the library beside it.
  fs::create_directories(dir / "exe-is-folder/Vintagestory");
  write_text(dir / "exe-is-folder/VintagestoryAPI.dll", "x");

  write_text(dir / "only-exe/Vintagestory", "x");
  write_text(dir / "only-lib/VintagestoryAPI.dll", "x");

  fs::create_directories(dir / "linked");
  fs::create_symlink(real.executable(), dir / "linked/Vintagestory");
  fs::create_symlink(real.folder() / "VintagestoryAPI.dll", dir / "linked/VintagestoryAPI.dll");

  fs::create_directories(dir / "broken");
  // The executable is a dangling link while the library is a plain file.
  fs::create_symlink(dir / "nowhere", dir / "broken/Vintagestory");
  write_text(dir / "broken/VintagestoryAPI.dll", "x");

  struct Case {
    fs::path folder;
    bool expected;
  };
  const Case cases[] = {
      {real.folder(), true},
      {dir / "linked", true},
      {dir / "exe-is-folder", false},
      {dir / "only-exe", false},
      {dir / "only-lib", false},
      {dir / "broken", false},
      {dir / "missing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_game_folder(c.folder), c.expected) << c.folder;
}

TEST(GameFolder, StoredGameFolderStays) {
  TempHome home;
  // The stored folder lies outside home, and a candidate exists too. A stored path that is still
  // valid wins over any candidate.
  StandInGame stored(home.root() / "elsewhere");
  StandInGame candidate(home.home() / "Games/Vintagestory");
  Settings settings;
  settings.gamePath = stored.folder().string();
  normalise_game_path(settings);
  EXPECT_EQ(settings.gamePath, stored.folder().string());
}

TEST(GameFolder, LostGameFolderIsReplacedByACandidate) {
  TempHome home;
  StandInGame candidate(home.home() / "Games/Vintagestory");
  Settings settings;
  // This path is never created, so the stored folder counts as lost.
  settings.gamePath = (home.root() / "was-here").string();
  normalise_game_path(settings);
  EXPECT_EQ(settings.gamePath, candidate.folder().string());
}

TEST(GameFolder, LostGameFolderWithNoGameAnywhereIsForgotten) {
  TempHome home;
  // The folder exists but is not a game folder, and no candidate exists, so the stored path is
  // dropped rather than kept.
  fs::create_directories(home.root() / "was-here");
  Settings settings;
  settings.gamePath = (home.root() / "was-here").string();
  normalise_game_path(settings);
  EXPECT_FALSE(settings.gamePath.has_value());

  Settings unset;
  normalise_game_path(unset);
  EXPECT_FALSE(unset.gamePath.has_value());
}

TEST(GameFolder, EarlierCandidateWins) {
  TempHome home;
  StandInGame later(home.home() / "Games/Vintagestory");
  // Creation order is the reverse of candidate order. .local/share comes before Games in the list,
  // so it wins.
  StandInGame earlier(home.home() / ".local/share/Vintagestory");
  Settings settings;
  normalise_game_path(settings);
  EXPECT_EQ(settings.gamePath, earlier.folder().string());
}

TEST(GameFolder, CandidateOrder) {
  TempHome home;
  const fs::path h = home.home();
  // Home-relative folders come first, with capitalised and lowercase spellings, then two absolute
  // system folders.
  std::vector<fs::path> expected = {
      h / "ApplicationData/Vintagestory", h / ".local/share/Vintagestory",
      h / ".local/share/vintagestory",    h / "Games/Vintagestory",
      h / "Games/vintagestory",           "/opt/vintagestory",
      "/usr/share/vintagestory"};
  auto got = game_folder_candidates();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].lexically_normal(), expected[i].lexically_normal()) << i;
}

}  // namespace
}  // namespace corvane
