/*
 * Tests the desktop entry and icon that the launcher writes for itself. desktop_exec_value is
 * tested on escaping, the bundled icon on its PNG header, and write_if_changed on rewriting only
 * what differs. The DesktopIntegration tests run write_desktop_integration in a temporary home
 * whose PATH holds only shell scripts named after the menu-cache tools. Each script appends its
 * name to a record file, so the tests can see which tool ran and how often after each write.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/desktop.hpp"
#include "core/resources.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;

TEST(DesktopExec, EscapesForTheEntry) {
  struct Case {
    std::string path, exec;
  };
  // The expected values show the rules: '"', '$', '\' and '`' get a backslash, '%' is doubled, and
  // ';', '&' and "'" pass unchanged. Cyrillic text passes as it is, and the byte that is not UTF-8
  // is replaced by a three-byte sequence.
  const Case cases[] = {
      {"/opt/corvane", R"("/opt/corvane")"},
      {"/home/me/My Apps/Corvane.AppImage", R"("/home/me/My Apps/Corvane.AppImage")"},
      {"/a\"b", R"("/a\"b")"},
      {"/a$HOME", R"("/a\$HOME")"},
      {"/a\\b", R"("/a\\b")"},
      {"/a`id`", R"("/a\`id\`")"},
      {"/100%/x%f", R"("/100%%/x%%f")"},
      {"/a'b;c&d", R"("/a'b;c&d")"},
      {"/игры/Лаунчер", R"("/игры/Лаунчер")"},
      {"/bad\xFF", "\"/bad\xEF\xBF\xBD\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.path), c.exec) << c.path;
}

TEST(DesktopIcon, IsA512SquareRgbaPng) {
  auto png = resources::desktop_icon_png();
  // 33 bytes cover the 8-byte signature, the IHDR chunk's 4-byte length, 4-byte type, 13 bytes of
  // data and 4-byte CRC.
  ASSERT_GE(png.size(), 33u);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  // PNG stores its numbers big-endian, so the first byte is the highest.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
           (std::uint32_t{png[at + 2]} << 8) | std::uint32_t{png[at + 3]};
  };
  EXPECT_EQ(be32(16), 512u);  // width
  EXPECT_EQ(be32(20), 512u);  // height
  EXPECT_EQ(png[24], 8);      // bit depth
  EXPECT_EQ(png[25], 6);      // colour type RGBA
}

TEST(WriteIfChanged, WritesOnlyWhatDiffers) {
  test::TempDir dir;
  auto path = dir / "a/b/file";
  // The folders a/b do not exist yet, so this also shows that missing parent folders are made;
  // true means the file was written.
  auto first = write_if_changed(path, "content\n");
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  struct stat before{};
  ::stat(path.c_str(), &before);
  auto again = write_if_changed(path, "content\n");
  ASSERT_TRUE(again);
  // false means the same content was found and nothing was written.
  EXPECT_FALSE(*again);
  auto shorter = write_if_changed(path, "content");
  ASSERT_TRUE(shorter);
  EXPECT_TRUE(*shorter);
  EXPECT_EQ(read_text(path), "content");
  struct stat after{};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // overwritten in place, not replaced
  write_text(dir / "blocker", "x");
  // A file stands where a folder is needed, so the write fails with an error instead of a bool.
  EXPECT_FALSE(write_if_changed(dir / "blocker/file", "x"));
}

// A home with stand-in menu-cache tools on an otherwise empty search path.
class DesktopIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    // With only bin on the search path, no real tool on the machine can run and answer for the
    // scripts.
    home_.env().set("PATH", bin().string());
    // The space in the path makes every Exec line below need quoting.
    home_.env().set("APPIMAGE", "/opt/My Apps/Corvane-0.2.2.AppImage");
  }

  fs::path bin() const { return home_.root() / "bin"; }
  fs::path record() const { return home_.root() / "tool-runs"; }
  fs::path entry() const { return home_.data() / "applications/corvane-launcher.desktop"; }
  fs::path icon() const {
    return home_.data() / "icons/hicolor/512x512/apps/corvane-launcher.png";
  }

  void add_tool(const std::string& name, const std::string& body = "") {
    auto path = bin() / name;
    // The script records its own name before running `body`, so a tool that hangs in `body` is
    // still counted.
    write_text(path, "#!/bin/sh\necho " + name + " >> '" + record().string() + "'\n" + body);
    fs::permissions(path, fs::perms(0755));
  }

  std::string runs() const { return fs::exists(record()) ? read_text(record()) : ""; }

  std::string expected_entry(const std::string& exec) const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane\n"
           "Comment=Лаунчер Corvane\n"
           "Exec=" + exec + "\n"
           "Icon=" + icon().string() + "\n"
           "Terminal=false\n"
           "Categories=Game;\n"
           "StartupWMClass=corvane-launcher\n";
  }

  TempHome home_;
};

TEST_F(DesktopIntegration, FirstStartWritesBothFilesAndRefreshesOnce) {
  // Both tools exist, but only kbuildsycoca6 runs, so the newer tool is tried first and the older
  // is not run once it is found.
  add_tool("kbuildsycoca6");
  add_tool("kbuildsycoca5");
  write_desktop_integration();

  EXPECT_EQ(read_text(entry()), expected_entry(R"("/opt/My Apps/Corvane-0.2.2.AppImage")"));
  auto png = resources::desktop_icon_png();
  EXPECT_EQ(read_text(icon()), std::string(png.begin(), png.end()));
  EXPECT_EQ(runs(), "kbuildsycoca6\n");

  // Second start from the same place: nothing written, nothing started.
  struct stat before{};
  ::stat(entry().c_str(), &before);
  // The pause lets a rewrite show up as a changed mtime; equal seconds and nanoseconds mean the
  // entry was not written again.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_desktop_integration();
  struct stat after{};
  ::stat(entry().c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(runs(), "kbuildsycoca6\n");
}

TEST_F(DesktopIntegration, ChangedFilesAreRewrittenAndRefreshed) {
  add_tool("kbuildsycoca6");
  write_desktop_integration();
  ASSERT_EQ(runs(), "kbuildsycoca6\n");

  // Only the final line feed missing.
  std::string text = read_text(entry());
  // A single missing final byte is enough to make the entry be rewritten and the tool run once
  // more.
  write_text(entry(), text.substr(0, text.size() - 1));
  write_desktop_integration();
  EXPECT_EQ(read_text(entry()), text);
  EXPECT_EQ(runs(), "kbuildsycoca6\nkbuildsycoca6\n");

  // The icon deleted.
  fs::remove(icon());
  write_desktop_integration();
  EXPECT_TRUE(fs::exists(icon()));
  EXPECT_EQ(runs(), "kbuildsycoca6\nkbuildsycoca6\nkbuildsycoca6\n");

  // The program moved.
  home_.env().set("APPIMAGE", "/elsewhere/Corvane.AppImage");
  write_desktop_integration();
  EXPECT_EQ(read_text(entry()), expected_entry(R"("/elsewhere/Corvane.AppImage")"));
  EXPECT_EQ(runs(), "kbuildsycoca6\nkbuildsycoca6\nkbuildsycoca6\nkbuildsycoca6\n");
}

TEST_F(DesktopIntegration, FallsBackToTheOlderTool) {
  add_tool("kbuildsycoca5");
  write_desktop_integration();
  // With kbuildsycoca6 missing, the older name is run instead.
  EXPECT_EQ(runs(), "kbuildsycoca5\n");
}

TEST_F(DesktopIntegration, NoToolStillWritesTheFiles) {
  write_desktop_integration();
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(fs::exists(icon()));
}

TEST_F(DesktopIntegration, WithoutAppImageUsesTheRunningExecutable) {
  add_tool("kbuildsycoca6");
  home_.env().set("APPIMAGE", std::nullopt);
  write_desktop_integration();
  // Without APPIMAGE, the Exec value is the test binary's own path, escaped the same way.
  fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(read_text(entry()), expected_entry(desktop_exec_value(self)));
}

TEST_F(DesktopIntegration, EmptyAppImageIsStillTheProgramPath) {
  home_.env().set("APPIMAGE", "");
  write_desktop_integration();
  // An empty but set APPIMAGE is used as it is and gives an empty quoted Exec value; it does not
  // fall back to the running binary.
  EXPECT_EQ(read_text(entry()), expected_entry(R"("")"));
}

TEST_F(DesktopIntegration, LineBreaksInPathsCannotAddLines) {
  // Both the AppImage path and the data folder hold line breaks that would add Exec= or Terminal=
  // lines if they were copied raw.
  home_.env().set("APPIMAGE", "/tmp/a\nExec=/bin/false\r.AppImage");
  auto data = home_.root() / "x\nTerminal=true";
  home_.env().set("XDG_DATA_HOME", data.string());
  write_desktop_integration();
  auto text = read_text(data / "applications/corvane-launcher.desktop");
  EXPECT_NE(text.find("\nExec=\"/tmp/a\\nExec=/bin/false\\r.AppImage\"\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("x\\nTerminal=true/icons/"), std::string::npos) << text;
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Nine lines is exactly the nine keys of expected_entry, so the escaping added no line.
  EXPECT_EQ(lines, 9u);
}

TEST_F(DesktopIntegration, DataFolderFromXdgDataHome) {
  auto data = home_.root() / "elsewhere/share";
  home_.env().set("XDG_DATA_HOME", data.string());
  write_desktop_integration();
  auto text = read_text(data / "applications/corvane-launcher.desktop");
  EXPECT_NE(text.find("\nIcon=" + (data / "icons/hicolor/512x512/apps/corvane-launcher.png").string() +
                      "\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(DesktopIntegration, UnwritableEntryWritesTheIconOnly) {
  add_tool("kbuildsycoca6");
  // Two ways to make the entry unwritable: a read-only folder (which does not
  // stop a privileged user) and a folder standing where the entry file goes.
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way);
    fs::remove_all(home_.data());
    if (way == 0) {
      // A privileged user can write into a 0555 folder, so this way proves nothing as root and is
      // skipped.
      if (geteuid() == 0) continue;
      fs::create_directories(entry().parent_path());
      fs::permissions(entry().parent_path(), fs::perms(0555));
    } else {
      // A folder made at the entry's own path leaves no room for the file.
      fs::create_directories(entry());
    }
    write_desktop_integration();
    EXPECT_TRUE(fs::exists(icon()));
    EXPECT_FALSE(fs::is_regular_file(entry()));
    // An entry that cannot be written runs no tool, yet the icon is still written.
    EXPECT_EQ(runs(), "");
    // Put back for both ways, so clearing the home before the next way and at the end meets no
    // read-only folder.
    fs::permissions(entry().parent_path(), fs::perms(0755));
  }
}

TEST_F(DesktopIntegration, UnwritableIconStopsEverything) {
  add_tool("kbuildsycoca6");
  // A file where the icons folder must go makes the icon fail, and then neither the entry nor any
  // tool follows.
  write_text(home_.data() / "icons", "a file in the way");
  write_desktop_integration();
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(runs(), "");
}

TEST_F(DesktopIntegration, SlowToolHoldsStartUpAboutFiveSecondsAndKeepsRunning) {
  auto pid_file = home_.root() / "tool-pid";
  // $$ is the script's own pid, and exec keeps that pid for sleep, so the file names the process
  // that keeps running.
  add_tool("kbuildsycoca6", "echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 30\n");
  auto start = std::chrono::steady_clock::now();
  write_desktop_integration();
  auto took = std::chrono::steady_clock::now() - start;
  // The call returns after about five seconds of waiting, well before the 30-second tool ends.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(6500));

  pid_t pid = std::stoi(read_text(pid_file));
  // 0 from WNOHANG means a child of this process that has not exited, so the tool was left running
  // and not reaped.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the tool should still run";
  // Clean up the one process this test started.
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace corvane
