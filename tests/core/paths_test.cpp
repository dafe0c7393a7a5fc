/*
 * Checks how the launcher's folders are derived. Inputs are HOME, XDG_DATA_HOME and
 * XDG_CACHE_HOME, with the password database as the home fallback, and user-dirs.dirs for the
 * pictures folder. path_text's replacement of invalid UTF-8 is covered too. EnvGuard and TempHome
 * restore whatever each case changes in the environment. A forked child running under a uid with
 * no password entry covers the case where no source gives a home folder; that test skips unless
 * run as root.
 */
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <string>

#include "core/paths.hpp"
#include "support/fifo.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;

// The real user's home from the password database, or empty when there is no entry or no pw_dir.
std::string passwd_home() {
  passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// home, data and cache are the values for HOME, XDG_DATA_HOME and XDG_CACHE_HOME; the cases use
// nullopt for unset and "" for empty.
struct PathCase {
  const char* label;
  std::optional<std::string> home, data, cache;
  std::string app_data, thumbnails;
};

TEST(Paths, FollowTheEnvironment) {
  const std::string pw = passwd_home();
  // Without a password-database home, the expected paths below would start "/.local", so the cases
  // could not tell fallback from failure.
  ASSERT_FALSE(pw.empty());
  // Relative XDG values are ignored like empty ones. With HOME unset, an absolute XDG_DATA_HOME is
  // still used, while the cache falls back to the password-database home.
  const PathCase cases[] = {
      {"all set", "/h", "/d", "/c", "/d/Corvane", "/c/Corvane/thumbnails"},
      {"XDG unset", "/h", std::nullopt, std::nullopt, "/h/.local/share/Corvane",
       "/h/.cache/Corvane/thumbnails"},
      {"XDG empty", "/h", "", "", "/h/.local/share/Corvane", "/h/.cache/Corvane/thumbnails"},
      {"XDG relative", "/h", "rel/data", "rel/cache", "/h/.local/share/Corvane",
       "/h/.cache/Corvane/thumbnails"},
      {"HOME empty", "", std::nullopt, std::nullopt, pw + "/.local/share/Corvane",
       pw + "/.cache/Corvane/thumbnails"},
      {"HOME unset", std::nullopt, "/d", std::nullopt, "/d/Corvane",
       pw + "/.cache/Corvane/thumbnails"},
  };
  for (const auto& c : cases) {
    // A fresh guard per case, so an unset variable in one case does not carry into the next.
    EnvGuard env;
    env.set("HOME", c.home);
    env.set("XDG_DATA_HOME", c.data);
    env.set("XDG_CACHE_HOME", c.cache);
    EXPECT_EQ(app_data_dir().string(), c.app_data) << c.label;
    EXPECT_EQ(settings_path().string(), c.app_data + "/settings.json") << c.label;
    EXPECT_EQ(profiles_dir().string(), c.app_data + "/profiles") << c.label;
    EXPECT_EQ(user_mods_dir().string(), c.app_data + "/user-mods") << c.label;
    EXPECT_EQ(thumbnails_dir().string(), c.thumbnails) << c.label;
  }
}

// Runs fn in a child process whose user has no password-database entry, so that
// only the environment can give a home folder. Needs the right to change user.
std::optional<std::string> without_passwd_home(std::string (*fn)()) {
  // Switching to another uid needs root; nullopt lets the caller skip.
  if (geteuid() != 0) return std::nullopt;
  // Starts from an arbitrary uid and steps up until getpwuid finds no entry for it.
  uid_t unused = 54321;
  while (getpwuid(unused) != nullptr) ++unused;
  // The pipe carries fn's result from the child back to the parent.
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  // In the child, exit code 2 marks a failed setuid and 3 a failed write. _exit leaves without
  // running atexit handlers or flushing the copied stdio buffers.
  if (pid == 0) {
    close(fds[0]);
    if (setuid(unused) != 0) _exit(2);
    std::string out = fn();
    if (write(fds[1], out.data(), out.size()) < 0) _exit(3);
    _exit(0);
  }
  // The parent closes its write end so that read sees end-of-file once the child exits.
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Any abnormal or nonzero exit gives nullopt, so a failed setuid looks the same as not being
  // root.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

TEST(Paths, NoHomeFolderAtAll) {
  EnvGuard env;
  // HOME is empty and XDG is unset, so only the password database could give a home, and the
  // child's uid has no entry there.
  env.set("HOME", "");
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("XDG_CACHE_HOME", std::nullopt);
  auto seen = without_passwd_home(
      [] { return settings_path().string() + "|" + thumbnails_dir().string(); });
  if (!seen) GTEST_SKIP() << "cannot run as a user without a password entry";
  // With no home, data lands under ./Corvane and thumbnails under ./Corvane/Corvane/thumbnails.
  // The second check below shows the same pattern: without a home, the cache base is the data
  // folder itself.
  EXPECT_EQ(*seen, "./Corvane/settings.json|./Corvane/Corvane/thumbnails");

  // An absolute data folder without a home folder: the product folder twice.
  env.set("XDG_DATA_HOME", "/d");
  seen = without_passwd_home(
      [] { return app_data_dir().string() + "|" + thumbnails_dir().string(); });
  // An ASSERT rather than a skip, since the same conditions already succeeded above.
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, "/d/Corvane|/d/Corvane/Corvane/thumbnails");
}

TEST(Paths, PicturesFolderFromUserDirs) {
  test::TempHome home;
  const fs::path h = home.home();
  // Only an absolute path, or "$HOME/" followed by more text, is taken. "$HOME" alone, "$HOMEX",
  // relative paths, an unclosed quote, commented lines and other keys give nullopt. The last
  // assignment wins, spaces around '=' are allowed, and \" becomes a quote.
  const std::pair<std::string, std::optional<fs::path>> cases[] = {
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Картинки\"\n",
       h / "Картинки"},
      {"XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", h / "Pictures"},
      {"  XDG_PICTURES_DIR = \"$HOME/Bilder\"\n", h / "Bilder"},
      {"XDG_PICTURES_DIR=\"/srv/pics\"\n", fs::path("/srv/pics")},
      {"XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", h / "B"},  // last wins
      {"XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt},  // the home folder itself
      {"XDG_PICTURES_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"relative\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOMEX/a\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOME/unclosed\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", std::nullopt},
      {"#XDG_PICTURES_DIR=\"$HOME/P\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", h / "My \"Pics\""},
  };
  for (const auto& [text, expected] : cases) {
    // Each case overwrites the same file before reading it.
    test::write_text(home.config() / "user-dirs.dirs", text);
    EXPECT_EQ(xdg_pictures_dir(), expected) << text;
  }
  fs::remove(home.config() / "user-dirs.dirs");
  EXPECT_EQ(xdg_pictures_dir(), std::nullopt);
  // A FIFO there is no file to read, and is not waited on.
  test::make_fifo(home.config() / "user-dirs.dirs");
  // Starts as h, so the nullopt check below shows the call ran and returned nothing, not that it
  // was never assigned.
  std::optional<fs::path> from_fifo = h;
  EXPECT_TRUE(test::returns_promptly(home.config() / "user-dirs.dirs",
                                     [&] { from_fifo = xdg_pictures_dir(); }));
  EXPECT_EQ(from_fifo, std::nullopt);
  fs::remove(home.config() / "user-dirs.dirs");

  // Another configuration folder is followed.
  fs::path other = home.root() / "config2";
  test::write_text(other / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Other\"\n");
  // The file under config() was removed above, so only the one under other can answer.
  home.env().set("XDG_CONFIG_HOME", other.string());
  EXPECT_EQ(xdg_pictures_dir(), h / "Other");
}

TEST(PathText, ReplacesInvalidUtf8) {
  struct Case {
    std::string bytes, text;
  };
  // U+FFFD encoded as UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // A truncated but valid prefix gets one mark. In an overlong, surrogate or too-large sequence,
  // the lead byte gets one mark and each stray continuation byte another: ED A0 80 gives three
  // marks and F4 90 80 80 gives four.
  const Case cases[] = {
      {"/игры/Vintage Story", "/игры/Vintage Story"},
      {"/a\xFF" "b", "/a" + r + "b"},
      {"/\xE2\x82" "x", "/" + r + "x"},             // truncated sequence: one mark
      {"/\xE2\x82", "/" + r},                        // truncated at the end
      {"/\xC0\xAF", "/" + r + r},                    // overlong
      {"/\xED\xA0\x80", "/" + r + r + r},            // surrogate
      {"/\xF4\x90\x80\x80", "/" + r + r + r + r},    // past U+10FFFF
      {"/\xF0\x9F\x98\x80", "/\xF0\x9F\x98\x80"},    // a four-byte character
      {"/\x80\x80", "/" + r + r},                    // stray continuations
  };
  for (const auto& c : cases) EXPECT_EQ(path_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace corvane
