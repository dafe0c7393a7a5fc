/*
 * Checks extract_appimage, which returns the launcher image from a download. Input that is not an
 * archive comes back unchanged. From a tar.gz archive it takes the one regular file whose name
 * ends in ".AppImage", whatever folder it sits in. Every refusal must carry a non-empty error
 * message.
 */
#include <gtest/gtest.h>

#include "update/fixtures.hpp"
#include "update/package.hpp"

namespace corvane::update {
namespace {

using test::tar_gz;
using test::TarEntry;
using Kind = TarEntry::Kind;

// The expected result of every accepted case below: each one must give back exactly these bytes.
const std::string kAppImage = "\x7f" "ELF new launcher bytes";

TEST(Package, PlainBytesAreTheAppImage) {
  auto got = extract_appimage(kAppImage);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, kAppImage);
}

TEST(Package, TakesTheOneAppImageOfAnArchive) {
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
  };
  // A README beside the image, a folder in the name, an absolute name with ".." and a symlink next
  // to the file must not stop the single regular file from being taken.
  const Case cases[] = {
      {"alone", {{Kind::file, "Corvane.AppImage", kAppImage}}},
      {"with a README", {{Kind::file, "README", "read me"}, {Kind::file, "dir/Corvane-0.3.0.AppImage", kAppImage}}},
      {"with a link beside it",
       {{Kind::file, "Corvane.AppImage", kAppImage}, {Kind::symlink, "latest.AppImage", "", "Corvane.AppImage"}}},
      {"with an absolute name", {{Kind::file, "/etc/../x.AppImage", kAppImage}}},
  };
  for (const auto& c : cases) {
    auto got = extract_appimage(tar_gz(c.entries));
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, kAppImage) << c.name;
  }
}

TEST(Package, RefusesArchivesWithoutExactlyOneAppImageFile) {
  struct Case {
    const char* name;
    std::string package;
  };
  // "none" holds only a lower-case ".appimage", so the suffix must match case exactly. Links named
  // ".AppImage" never count as the file. "cut short" keeps only the first 100 bytes of an archive
  // holding a 200000-byte file.
  const Case cases[] = {
      {"two", tar_gz({{Kind::file, "a.AppImage", kAppImage}, {Kind::file, "b.AppImage", kAppImage}})},
      {"none", tar_gz({{Kind::file, "README", "read me"}, {Kind::file, "Corvane.appimage", kAppImage}})},
      {"only a symlink", tar_gz({{Kind::symlink, "Corvane.AppImage", "", "/usr/bin/sh"}})},
      {"only a hard link", tar_gz({{Kind::file, "x", kAppImage}, {Kind::hardlink, "Corvane.AppImage", "", "x"}})},
      {"cut short", tar_gz({{Kind::file, "Corvane.AppImage", std::string(200000, 'a')}}).substr(0, 100)},
      {"gzip start, then junk", std::string("\x1f\x8b") + "not really gzip"},
  };
  for (const auto& c : cases) {
    auto got = extract_appimage(c.package);
    ASSERT_FALSE(got) << c.name;
    EXPECT_FALSE(got.error().empty()) << c.name;
  }
}

}  // namespace
}  // namespace corvane::update
