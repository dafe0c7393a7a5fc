/*
 * Tests UniqueDir, which owns an open directory stream. Its descriptor closes when the owner goes,
 * including while an exception unwinds, and a move leaves a single owner. A failed open yields an
 * empty owner with errno set. next walks the entries, and adopt either wraps a UniqueFd in a
 * stream or closes it.
 */
#include "core/unique_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/temp_home.hpp"

namespace corvane {
namespace {

// fcntl with F_GETFD returns -1 for a descriptor that is not open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueDir, ClosesWhenItGoesAlsoWhenReadingThrows) {
  test::TempDir dir;
  int fd = -1;
  {
    UniqueDir owner = UniqueDir::open(dir.path().c_str());
    ASSERT_TRUE(owner);
    fd = owner.fd();
    EXPECT_TRUE(is_open(fd));
  }
  // The owner has left scope, so its descriptor must already be closed.
  EXPECT_FALSE(is_open(fd));

  try {
    UniqueDir owner = UniqueDir::open(dir.path().c_str());
    fd = owner.fd();
    throw std::runtime_error("reading failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(is_open(fd));
}

TEST(UniqueDir, MoveHandsOverOneOwnership) {
  test::TempDir dir;
  UniqueDir target;
  int fd = -1;
  {
    UniqueDir source = UniqueDir::open(dir.path().c_str());
    fd = source.fd();
    target = std::move(source);
    // The moved-from source is empty, so its destructor at the closing brace must leave the
    // descriptor open for target.
    EXPECT_FALSE(source);
  }
  EXPECT_TRUE(is_open(fd));
  {
    UniqueDir constructed{std::move(target)};
    EXPECT_EQ(constructed.fd(), fd);
  }
  EXPECT_FALSE(is_open(fd));
}

TEST(UniqueDir, AMissingFolderGivesAnEmptyOwnerWithErrno) {
  test::TempDir dir;
  errno = 0;
  // errno is cleared first so that ENOENT can only come from this open.
  UniqueDir owner = UniqueDir::open((dir / "missing").c_str());
  EXPECT_FALSE(owner);
  EXPECT_EQ(errno, ENOENT);
}

TEST(UniqueDir, NextListsEveryEntry) {
  test::TempDir dir;
  test::write_text(dir / "a.txt", "a");
  test::write_text(dir / "b.txt", "b");
  UniqueDir owner = UniqueDir::open(dir.path().c_str());
  std::set<std::string> names;
  while (const dirent* entry = owner.next()) names.insert(entry->d_name);
  // readdir also reports "." and "..", so they appear alongside the two files.
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "b.txt"}));
}

// An adopted folder descriptor goes with the stream; one that makes no stream is
// closed at once.
TEST(UniqueDir, AdoptedDescriptorIsClosedEitherWay) {
  test::TempDir dir;
  test::write_text(dir / "file", "x");
  struct Case {
    const char* name;
    bool folder;
  };
  // An empty name opens the temporary folder itself, which can become a stream; "file" is a
  // regular file, which cannot.
  for (const Case c : {Case{"", true}, Case{"file", false}}) {
    SCOPED_TRACE(c.name);
    const int fd = ::open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
      UniqueDir owner = UniqueDir::adopt(UniqueFd{fd});
      EXPECT_EQ(static_cast<bool>(owner), c.folder);
      if (c.folder) {
        EXPECT_EQ(owner.fd(), fd);
        EXPECT_TRUE(is_open(fd));
      } else {
        EXPECT_FALSE(is_open(fd));
      }
    }
    EXPECT_FALSE(is_open(fd));
  }
  // An empty UniqueFd gives an empty owner.
  EXPECT_FALSE(UniqueDir::adopt(UniqueFd{}));
}

}  // namespace
}  // namespace corvane
