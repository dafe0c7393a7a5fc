// Telling a whole JPEG stream from one cut short.
#include <gtest/gtest.h>

#include <string>

#include "screenshots/jpeg_end.hpp"
#include "screenshots/pictures.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

bool complete(const std::string& bytes, std::size_t piece = 4096) {
  JpegEndScanner scanner;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    scanner.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
  return scanner.complete();
}

TEST(JpegEnd, WholeAndCutStreams) {
  test::TempDir dir;
  test::write_jpeg(dir / "n.jpg", test::noise(300, 200));
  const std::string whole = test::read_text(dir / "n.jpg");
  // A segment before the image that holds an end marker of its own (an embedded
  // preview) must not count as the end.
  std::string segment = std::string("\xFF\xE1\x00\x06", 4) + std::string("\xFF\xD8\xFF\xD9", 4);
  const std::string with_preview = whole.substr(0, 2) + segment + whole.substr(2);

  const std::pair<std::string, bool> cases[] = {
      {whole, true},
      {whole + std::string(100, '\0'), true},                 // bytes after the end
      {whole.substr(0, whole.size() - 2), false},             // end marker missing
      {whole.substr(0, whole.size() / 2), false},
      {whole.substr(0, 200), false},                          // inside the headers
      {with_preview, true},
      {with_preview.substr(0, with_preview.size() / 2), false},
      {"", false},
      {"\x89PNG\r\n\x1a\n", false},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(complete(bytes), expected) << bytes.size();
    EXPECT_EQ(complete(bytes, 1), expected) << bytes.size() << " byte by byte";
  }
}

}  // namespace
}  // namespace corvane
