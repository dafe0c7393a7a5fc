// The thumbnail cache under load: a warm cache opens no screenshot, one making
// per thumbnail, and a listing that sweeps a making in progress.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "screenshots/pictures.hpp"
#include "screenshots/shots_fixture.hpp"
#include "screenshots/thumbnail_path.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::Answer;

// Events of one inotify watch, read without waiting.
class Watch {
 public:
  Watch(const fs::path& folder, std::uint32_t mask) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), mask), 0) << folder;
  }
  ~Watch() { close(fd_); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // (mask, name) of every event so far; events on the folder itself have no name.
  std::vector<std::pair<std::uint32_t, std::string>> take() {
    std::vector<std::pair<std::uint32_t, std::string>> events;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        events.emplace_back(event->mask, event->len ? std::string(event->name) : std::string());
        p += sizeof(inotify_event) + event->len;
      }
    }
    return events;
  }

 private:
  int fd_;
};

using Cache = test::ShotsTest;

TEST_F(Cache, WarmCacheOpensNoScreenshot) {
  test::write_png(shots / "a.png", test::gradient(64, 40));
  test::write_jpeg(shots / "b.jpg", test::gradient(64, 40));
  test::write_webp(shots / "c.webp", test::gradient(64, 40));
  for (const char* name : {"a.png", "b.jpg", "c.webp"}) ASSERT_TRUE(thumbnail(name).ok()) << name;

  Watch watch(shots, IN_OPEN | IN_ACCESS);
  Answer listed = list();
  ASSERT_TRUE(listed.ok());
  for (const auto& entry : listed.value) EXPECT_TRUE(entry["thumb"].is_string()) << entry.dump();
  for (const char* name : {"a.png", "b.jpg", "c.webp"}) ASSERT_TRUE(thumbnail(name).ok()) << name;
  for (const auto& [mask, name] : watch.take())
    EXPECT_TRUE(name.empty()) << "opened or read " << name << " (mask " << mask << ")";
}

TEST_F(Cache, TwoRequestsForOneThumbnailMakeItOnce) {
  // Big enough that both requests are under way while the first decodes.
  test::write_png(shots / "big.png", test::noise(4000, 2500));
  fs::create_directories(thumbs);
  Watch watch(thumbs, IN_MOVED_TO | IN_CREATE);

  auto first = std::async(std::launch::async, [&] { return thumbnail("big.png"); });
  auto second = std::async(std::launch::async, [&] { return thumbnail("big.png"); });
  Answer a = first.get(), b = second.get();
  ASSERT_TRUE(a.ok()) << a.message();
  ASSERT_TRUE(b.ok()) << b.message();
  EXPECT_EQ(a.value, b.value);

  int made = 0;
  for (const auto& [mask, name] : watch.take())
    if (mask & IN_MOVED_TO) ++made;
  EXPECT_EQ(made, 1);
  EXPECT_EQ(test::read_picture(a.value.get<std::string>()).width, 480);
  for (const auto& entry : fs::directory_iterator(thumbs))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST_F(Cache, ListingDuringAMakingFailsItCleanly) {
  test::write_png(shots / "s.png", test::noise(480, 300));
  test::set_mtime(shots / "s.png", 5000);
  ScreenshotEntry entry{"s.png", shots / "s.png", 5000, fs::file_size(shots / "s.png"), std::nullopt};
  const fs::path thumb = thumbnail_path(thumbs, entry);
  fs::path part = thumb;
  part.replace_extension("part");

  // The temporary name is a pipe nobody drains: the making stalls while writing,
  // which holds it between creating the temporary file and renaming it.
  fs::create_directories(thumbs);
  ASSERT_EQ(mkfifo(part.c_str(), 0600), 0);
  int reader = open(part.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 4096);

  auto making = std::async(std::launch::async, [&] { return thumbnail("s.png"); });
  int pending = 0;
  for (int i = 0; i < 500 && pending < 4096; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ioctl(reader, FIONREAD, &pending);
  }
  ASSERT_EQ(pending, 4096) << "the making never started writing";

  ASSERT_TRUE(list().ok());  // sweeps the temporary name away
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  char sink[4096];
  for (;;) {  // drain until the making closes its end
    ssize_t n = read(reader, sink, sizeof sink);
    if (n == 0) break;
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(reader);

  Answer failed = making.get();
  EXPECT_EQ(failed.code(), "thumbnail");
  EXPECT_EQ(failed.message(), "No such file or directory");
  EXPECT_FALSE(fs::exists(thumb));

  Answer again = thumbnail("s.png");
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(again.value, thumb.string());
  EXPECT_EQ(test::read_picture(thumb).width, 480);
  EXPECT_FALSE(fs::exists(part));
}

}  // namespace
}  // namespace corvane
