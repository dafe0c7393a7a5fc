#include "core/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace corvane {
namespace {

TEST(ErrnoError, TheBareSystemTextAndTheStandardConditions) {
  struct Case {
    int code;
    std::errc condition;
    std::string text;
  } cases[] = {
      {ENOENT, std::errc::no_such_file_or_directory, "No such file or directory"},
      {EACCES, std::errc::permission_denied, "Permission denied"},
      {ENOSPC, std::errc::no_space_on_device, "No space left on device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errno_error(c.code), c.condition) << c.text;
    EXPECT_EQ(errno_text(c.code), c.text);
    EXPECT_EQ(error_text(errno_error(c.code)), c.text);
  }
}

// The page is shown the bare system text, or the launcher's own text where it
// has one; the errno stays for callers that branch on it.
TEST(OsError, ThePageTextIsBareUnlessTheLauncherHasItsOwn) {
  OsError error{"open", "/x/y", ENOENT};
  EXPECT_EQ(error.text(), "No such file or directory");
  EXPECT_EQ(error_text(error), "No such file or directory");
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(error == std::errc::permission_denied);

  error.message = "Файл занят";
  EXPECT_EQ(error_text(error), "Файл занят");
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace corvane
