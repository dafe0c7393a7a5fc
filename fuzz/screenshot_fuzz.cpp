// Feeds hostile files to the screenshot decoders as they read a file: the
// header's size checks, the WebP file-size limit, the JPEG end scan, the check
// for rows cut short and the scaling to the thumbnail's size.
//
// Input: 1 byte that chooses the decoder (by the name's ending), then the file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "core/files.hpp"
#include "screenshots/decode.hpp"
#include "screenshots/thumbnail_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const int fd = ::memfd_create("shot", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::ftruncate(fd, 0) != 0) return 0;
  std::size_t done = 0;
  while (done + 1 < size) {
    const ssize_t n = ::pwrite(fd, data + 1 + done, size - 1 - done, static_cast<off_t>(done));
    if (n <= 0) return 0;
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return 0;
  corvane::RegularFile file{corvane::UniqueFd{::dup(fd)}, done};
  if (!file.fd) return 0;
  static const char* const kNames[] = {"shot.png", "shot.jpg", "shot.webp"};
  auto picture = corvane::decode_for_thumbnail(file, kNames[data[0] % 3]);
  if (!picture) return 0;
  // What is decoded has the thumbnail's size, in rows that hold it.
  if (picture->width < 1 || picture->height < 1 || picture->width > corvane::kThumbnailWidth ||
      picture->height > corvane::kThumbnailHeight || picture->pixels == nullptr ||
      picture->stride < static_cast<std::size_t>(picture->width * picture->channels))
    __builtin_trap();
  // Every row is there to read, to its last byte.
  [[maybe_unused]] static volatile std::uint8_t sink;
  for (int y = 0; y < picture->height; ++y)
    sink = picture->pixels[static_cast<std::size_t>(y) * picture->stride +
                           static_cast<std::size_t>(picture->width * picture->channels) - 1];
  return 0;
}
