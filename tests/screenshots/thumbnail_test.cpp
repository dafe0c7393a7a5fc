// Making one thumbnail: size, sampling, the JPEG written, decoder choice, limits
// and the failures that reach the page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>

#include "screenshots/decode.hpp"
#include "screenshots/make_thumbnail.hpp"
#include "screenshots/pictures.hpp"
#include "screenshots/screenshots.hpp"
#include "screenshots/shots_fixture.hpp"
#include "screenshots/thumbnail_path.hpp"
#include "support/cpu_time.hpp"
#include "support/fifo.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::read_text;
using test::write_text;

TEST(ThumbnailSize, FitsTheBoxKeepingTheRatio) {
  const std::pair<PictureSize, PictureSize> cases[] = {
      {{1920, 1080}, {480, 270}}, {{1280, 1024}, {375, 300}}, {{3440, 1440}, {480, 201}},
      {{800, 600}, {400, 300}},   {{100, 50}, {480, 240}},    {{200, 100}, {480, 240}},
      {{1, 10000}, {1, 300}},     {{10000, 1}, {480, 1}},     {{480, 300}, {480, 300}},
      {{1, 1}, {300, 300}},       {{3840, 2160}, {480, 270}}, {{2560, 1080}, {480, 203}},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(thumbnail_size(in.width, in.height), out) << in.width << "x" << in.height;
}

// Bytes this process has read through read(2) and its kin so far (whatever
// the storage or the page cache held): what refusing a file before reading it
// saves, independent of the machine's speed.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.starts_with("rchar:")) return std::stoull(line.substr(6));
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

class Thumbnail : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path thumb = dir / "thumbs" / "t.jpg";
};

TEST_F(Thumbnail, EverySourceFormatGivesAFittedRgbJpeg) {
  struct Case {
    const char* name;
    void (*write)(const fs::path&, const test::Pixels&);
    test::Pixels pixels;
    PictureSize expected;
  };
  const Case cases[] = {
      {"enlarged.png", test::write_png, test::gradient(200, 100), {480, 240}},
      {"reduced.PNG", test::write_png, test::gradient(1920, 1080), {480, 270}},
      {"alpha.png", test::write_png, test::gradient(640, 400, 4), {480, 300}},
      {"photo.jpg", test::write_jpeg, test::gradient(1280, 1024), {375, 300}},
      {"big.jpeg", test::write_jpeg, test::gradient(3840, 2160), {480, 270}},
      {"lossless.webp", test::write_webp, test::gradient(3440, 1440), {480, 201}},
      {"alpha.WebP", test::write_webp, test::gradient(100, 50, 4), {480, 240}},
      {".png", test::write_png, test::gradient(800, 600), {400, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write(dir / c.name, c.pixels);
    fs::remove(thumb);
    auto made = make_thumbnail(dir / c.name, thumb);
    ASSERT_TRUE(made) << made.error();
    test::Pixels out = test::read_picture(thumb);
    EXPECT_EQ(out.width, c.expected.width);
    EXPECT_EQ(out.height, c.expected.height);
    auto layout = test::read_jpeg_layout(read_text(thumb));
    EXPECT_EQ(layout.sampling.size(), 3u);  // RGBA in, three components out
    // The gradient survives: red grows left to right, green top to bottom.
    EXPECT_LT(out.at(0, out.height / 2)[0], out.at(out.width - 1, out.height / 2)[0]);
    if (out.height > 1) {
      EXPECT_LT(out.at(out.width / 2, 0)[1], out.at(out.width / 2, out.height - 1)[1]);
    }
    EXPECT_FALSE(fs::exists(dir / "thumbs" / "t.part"));
  }
}

TEST_F(Thumbnail, BaselineJpegWithQuality82TablesAndNoMetadata) {
  test::write_png(dir / "s.png", test::noise(960, 600));
  ASSERT_TRUE(make_thumbnail(dir / "s.png", thumb));
  auto layout = test::read_jpeg_layout(read_text(thumb));

  EXPECT_EQ(layout.frame_marker, 0xC0);
  ASSERT_EQ(layout.sampling.size(), 3u);
  for (auto [h, v] : layout.sampling) {
    EXPECT_EQ(h, 1);
    EXPECT_EQ(v, 1);
  }
  for (std::uint8_t marker : layout.markers) {
    EXPECT_NE(marker, 0xE1) << "Exif";
    EXPECT_NE(marker, 0xE2) << "ICC profile";
  }
  // ITU-T T.81 Annex K tables, natural order.
  const int luminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  const int chrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                               24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  auto scaled = [](const int (&table)[64]) {
    std::vector<int> out;
    for (int e : table) out.push_back(std::max(1, (e * 36 + 50) / 100));
    return out;
  };
  ASSERT_EQ(layout.table_of_component.size(), 3u);
  EXPECT_EQ(layout.tables[layout.table_of_component[0]], scaled(luminance));
  EXPECT_EQ(layout.tables[layout.table_of_component[1]], scaled(chrominance));
  EXPECT_EQ(layout.tables[layout.table_of_component[2]], scaled(chrominance));
}

TEST_F(Thumbnail, ReductionAveragesAreas) {
  // Black and white pixels in turn: point sampling would keep black or white.
  auto board = test::make_pixels(960, 600, 3, [](int x, int y, std::uint8_t* px) {
    px[0] = px[1] = px[2] = (x + y) % 2 ? 255 : 0;
  });
  using Writer = void (*)(const fs::path&, const test::Pixels&);
  const std::pair<const char*, Writer> writers[] = {{"board.png", test::write_png}, {"board.webp", test::write_webp}};
  for (auto [name, write] : writers) {
    SCOPED_TRACE(name);
    write(dir / name, board);
    fs::remove(thumb);
    ASSERT_TRUE(make_thumbnail(dir / name, thumb));
    test::Pixels out = test::read_picture(thumb);
    ASSERT_EQ(out.width, 480);
    int worst = 0;
    for (std::size_t i = 0; i < out.data.size(); ++i)
      worst = std::max(worst, std::abs(static_cast<int>(out.data[i]) - 128));
    EXPECT_LE(worst, 12);
  }
}

TEST_F(Thumbnail, DecoderFollowsTheExtension) {
  test::write_png(dir / "png-inside.jpg", test::gradient(32, 32));
  auto made = make_thumbnail(dir / "png-inside.jpg", thumb);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("JPEG"), std::string::npos) << made.error();
  EXPECT_NE(made.error().find("Not a JPEG file"), std::string::npos) << made.error();

  test::write_jpeg(dir / "jpeg-inside.png", test::gradient(32, 32));
  made = make_thumbnail(dir / "jpeg-inside.png", thumb);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("PNG"), std::string::npos) << made.error();

  test::write_png(dir / "png-inside.webp", test::gradient(32, 32));
  EXPECT_FALSE(make_thumbnail(dir / "png-inside.webp", thumb));

  // Files cut short fail (the loaders would fill the rest with blank rows) and
  // leave nothing behind.
  test::write_png(dir / "whole.png", test::noise(640, 400));
  test::write_jpeg(dir / "whole.jpg", test::noise(1280, 800));
  for (const char* name : {"png", "jpg"}) {
    std::string bytes = read_text(dir / (std::string("whole.") + name));
    fs::path cut = dir / (std::string("cut.") + name);
    write_text(cut, bytes.substr(0, bytes.size() / 2));
    made = make_thumbnail(cut, thumb);
    ASSERT_FALSE(made) << name;
    EXPECT_FALSE(fs::exists(thumb));
    EXPECT_FALSE(fs::exists(dir / "thumbs" / "t.part"));
    ASSERT_TRUE(make_thumbnail(dir / (std::string("whole.") + name), thumb)) << name;
    fs::remove(thumb);
  }

  made = make_thumbnail(dir / "missing.png", thumb);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("No such file or directory"), std::string::npos) << made.error();
}

// A file already open is decoded from its own bytes: the path given with it
// (no file there) only picks the decoder.
TEST_F(Thumbnail, AnOpenFileIsDecodedByThePathsEnding) {
  test::write_png(dir / "shot.png", test::gradient(200, 100));
  test::write_webp(dir / "shot.webp", test::gradient(200, 100));
  struct Case {
    const char* file;
    const char* path;
    const char* error;  // a part of the failure text, or nullptr
  };
  const Case cases[] = {
      {"shot.png", "gone.png", nullptr},
      {"shot.webp", "gone.WEBP", nullptr},
      {"shot.png", "gone.jpg", "Not a JPEG file"},
      {"shot.png", "gone.webp", "bitstream error"},
      {"shot.png", "gone.gif", "Неизвестный формат изображения"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + c.path);
    auto file = open_regular_file(dir / c.file);
    ASSERT_TRUE(file);
    auto picture = decode_for_thumbnail(*file, dir / c.path);
    if (c.error == nullptr) {
      ASSERT_TRUE(picture) << picture.error();
      EXPECT_EQ(PictureSize(picture->width, picture->height), PictureSize(480, 240));
    } else {
      ASSERT_FALSE(picture);
      EXPECT_NE(picture.error().find(c.error), std::string::npos) << picture.error();
    }
  }
}

TEST_F(Thumbnail, HugeHeadersAreRefusedBeforeDecoding) {
  const std::pair<const char*, std::string> cases[] = {
      {"huge.png", test::png_claiming(100000, 100000)},
      {"huge.jpg", test::jpeg_claiming(65000, 65000)},
      {"huge.webp", test::webp_claiming(16384, 16384)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    write_text(dir / name, bytes);
    const auto start = test::process_cpu_time();
    auto made = make_thumbnail(dir / name, thumb);
    const auto cost = test::process_cpu_time() - start;
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with("Изображение слишком большое")) << made.error();
    EXPECT_LT(cost, std::chrono::milliseconds(500)) << "of CPU";
  }
}

TEST_F(Thumbnail, AWebpIsReadUpToWhatItsPictureCouldNeed) {
  // The densest file the encoder writes (noise with alpha, lossless) is larger
  // than the allowance for metadata alone, and still thumbnails.
  std::mt19937 random(7);
  auto dense = test::make_pixels(1100, 1000, 4, [&](int, int, std::uint8_t* px) {
    for (int i = 0; i < 4; ++i) px[i] = static_cast<std::uint8_t>(random() & 0xFF);
  });
  test::write_webp(dir / "dense.webp", dense);
  ASSERT_GT(fs::file_size(dir / "dense.webp"), kWebpMetadataBytes);
  auto made = make_thumbnail(dir / "dense.webp", thumb);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(test::read_picture(thumb).width, 330);

  // Bytes after the picture are read up to the limit, and ignored; one byte more
  // and the file is refused.
  const std::uint64_t limit = 64 * 40 * kWebpBytesPerPixel + kWebpMetadataBytes;
  const std::pair<std::uint64_t, bool> sizes[] = {{limit, true}, {limit + 1, false}};
  for (auto [size, fits] : sizes) {
    SCOPED_TRACE(size);
    test::write_webp(dir / "padded.webp", test::gradient(64, 40));
    fs::resize_file(dir / "padded.webp", size);
    fs::remove(thumb);
    made = make_thumbnail(dir / "padded.webp", thumb);
    if (fits) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ(test::read_picture(thumb).width, 480);
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), "Файл слишком велик для изображения 64 × 40");
    }
  }

  // A header claiming a huge picture does not lift the limit past the ceiling,
  // and the file is refused before its data is read.
  write_text(dir / "claims.webp", test::webp_claiming(11000, 11000));
  fs::resize_file(dir / "claims.webp", kWebpMaxFileBytes + 1);
  const std::uint64_t read_before = bytes_read();
  made = make_thumbnail(dir / "claims.webp", thumb);
  EXPECT_LT(bytes_read() - read_before, 1u << 20);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Файл слишком велик для изображения 11000 × 11000");
}

TEST_F(Thumbnail, FolderThatCannotBeMade) {
  test::write_png(dir / "s.png", test::gradient(20, 10));
  write_text(dir / "thumbs", "a file in the way");
  auto made = make_thumbnail(dir / "s.png", thumb);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Not a directory");
  EXPECT_EQ(make_thumbnail(dir / "s.png", "t.jpg").error(), "Нет папки для миниатюры");
}

TEST_F(Thumbnail, OnlyARegularFileIsRead) {
  // A FIFO put in a screenshot's place after the listing: no decoder waits for a
  // writer that never comes.
  for (const char* name : {"pipe.png", "pipe.jpg", "pipe.webp"}) {
    SCOPED_TRACE(name);
    const fs::path fifo = dir / name;
    test::make_fifo(fifo);
    std::expected<void, std::string> made;
    EXPECT_TRUE(test::returns_promptly(fifo, [&] { made = make_thumbnail(fifo, thumb); }));
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().ends_with(": Invalid argument")) << made.error();
  }
  EXPECT_FALSE(fs::exists(thumb));
}

// A one-colour picture, to tell which file a thumbnail was made from.
test::Pixels plain(std::uint8_t red, std::uint8_t blue) {
  return test::make_pixels(200, 100, 3, [=](int, int, std::uint8_t* px) {
    px[0] = red;
    px[1] = 0;
    px[2] = blue;
  });
}

bool is_blue(const test::Pixels& picture) {
  const std::uint8_t* middle = picture.at(picture.width / 2, picture.height / 2);
  return middle[2] > 128 && middle[0] < 128;
}

TEST_F(Thumbnail, ALinkInTheScreenshotsPlaceIsNeverRead) {
  // The name was looked at as a regular file; by the time it is made, a link
  // stands there. Whatever it points at, nothing is decoded through it.
  const fs::path shots = dir / "shots";
  fs::create_directories(shots);
  test::write_png(dir / "outside.png", plain(0, 255));
  test::write_png(shots / "inside.png", plain(255, 0));
  fs::create_directory(dir / "folder.png");
  const std::pair<const char*, fs::path> targets[] = {
      {"a picture outside the folder", dir / "outside.png"},
      {"a picture inside the folder", shots / "inside.png"},
      {"a folder", dir / "folder.png"},
      {"nothing", dir / "missing.png"},
  };
  for (const auto& [what, target] : targets) {
    SCOPED_TRACE(what);
    test::write_png(shots / "shot.png", plain(255, 0));
    auto entry = find_screenshot(shots, "shot.png");
    ASSERT_TRUE(entry && *entry);
    fs::create_symlink(target, shots / "swap");
    fs::rename(shots / "swap", shots / "shot.png");

    auto made = make_thumbnail((*entry)->path, thumb);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().ends_with(": " + errno_text(ELOOP))) << made.error();
    EXPECT_FALSE(fs::exists(thumb));
    fs::remove(shots / "shot.png");
  }
}

using ThumbnailCommand = test::ShotsTest;

TEST_F(ThumbnailCommand, ANameFlippedToALinkNeverGivesTheLinkedPicture) {
  // One thread keeps swapping the name between the screenshot (red) and a link
  // to a picture outside the folder (blue) while its thumbnail is asked for
  // again and again. Refusals are fine; a blue thumbnail never is.
  test::write_png(home.root() / "outside.png", plain(0, 255));
  test::write_png(shots / "inside.data", plain(255, 0));  // not a screenshot name
  ASSERT_EQ(::link((shots / "inside.data").c_str(), (shots / "flip.png").c_str()), 0);

  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const fs::path file = shots / ".file", link = shots / ".link", name = shots / "flip.png";
    while (!stop) {
      ::link((shots / "inside.data").c_str(), file.c_str());
      ::rename(file.c_str(), name.c_str());
      ::symlink((home.root() / "outside.png").c_str(), link.c_str());
      ::rename(link.c_str(), name.c_str());
    }
  });
  int made = 0, outside = 0, asked = 0;
  for (; made < 100 && asked < 5000; ++asked) {
    const Answer answer = thumbnail("flip.png");
    if (!answer.ok()) continue;
    ++made;
    if (is_blue(test::read_picture(answer.value.get<std::string>()))) ++outside;
    fs::remove_all(thumbs);
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(outside, 0) << "of " << made << " thumbnails made in " << asked << " requests";
}

// A line of /proc/self/status, such as "VmRSS:", in KiB.
std::uint64_t memory_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
  ADD_FAILURE() << "no " << key << " in /proc/self/status";
  return 0;
}

// From here on the peak (VmHWM) tells how far the resident memory grew.
void reset_memory_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  ASSERT_TRUE(clear) << "cannot reset the memory peak";
}


TEST_F(ThumbnailCommand, MakesOnceThenAnswersTheCachedFile) {
  test::write_png(shots / "a.png", test::gradient(200, 100));
  test::set_mtime(shots / "a.png", 1000);
  Answer answer = thumbnail("a.png");
  ASSERT_TRUE(answer.ok()) << answer.message();
  ScreenshotEntry entry{"a.png", shots / "a.png", 1000, fs::file_size(shots / "a.png"), std::nullopt};
  const fs::path first = thumbnail_path(thumbs, entry);
  EXPECT_EQ(answer.value, first.string());
  EXPECT_EQ(test::read_picture(first).width, 480);

  // Overwritten: a new name, made anew; the old file waits for the next listing.
  test::write_png(shots / "a.png", test::gradient(300, 100));
  test::set_mtime(shots / "a.png", 2000);
  answer = thumbnail("a.png");
  ASSERT_TRUE(answer.ok());
  EXPECT_NE(answer.value, first.string());
  EXPECT_EQ(test::read_picture(answer.value.get<std::string>()).height, 160);
  EXPECT_TRUE(fs::exists(first));
  ASSERT_TRUE(list().ok());
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(answer.value.get<std::string>()));
}

TEST_F(ThumbnailCommand, AHugeWebpIsRefusedByItsHeaderWithoutBeingRead) {
  // A real 64 × 40 picture at the start, then a gigabyte of holes.
  test::write_webp(shots / "huge.webp", test::gradient(64, 40));
  fs::resize_file(shots / "huge.webp", std::uintmax_t{1} << 30);

  reset_memory_peak();
  const std::uint64_t before = memory_kib("VmRSS:");
  const std::uint64_t read_before = bytes_read();
  Answer answer = thumbnail("huge.webp");
  const std::uint64_t read = bytes_read() - read_before;
  const std::uint64_t peak = memory_kib("VmHWM:");

  EXPECT_EQ(answer.code(), "thumbnail");
  EXPECT_EQ(answer.message(), "Файл слишком велик для изображения 64 × 40");
  EXPECT_LT(read, 1u << 20) << "bytes read";
  EXPECT_LT(peak - std::min(peak, before), 16u * 1024) << "KiB";
}

TEST_F(ThumbnailCommand, Failures) {
  test::write_png(shots / "a.png", test::gradient(20, 10));
  write_text(shots / "broken.png", "not a picture");
  write_text(shots / "listed-nowhere.txt", "x");

  EXPECT_EQ(thumbnail("zzz.png").code(), "bad_name");
  EXPECT_EQ(thumbnail("listed-nowhere.txt").code(), "bad_name");
  EXPECT_EQ(thumbnail("zzz.png").message(), "Такого скриншота нет");

  Answer answer = thumbnail("broken.png");
  EXPECT_EQ(answer.code(), "thumbnail");
  EXPECT_FALSE(answer.message().empty());

  fs::create_directories(home.cache() / "Corvane");
  write_text(thumbs, "a file where the folder belongs");
  answer = thumbnail("a.png");
  EXPECT_EQ(answer.code(), "thumbnail");
  EXPECT_EQ(answer.message(), "Not a directory");
}

}  // namespace
}  // namespace corvane
