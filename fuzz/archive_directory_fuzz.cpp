// Feeds hostile bytes to the archive directory reader: the end-record search, the
// directory's place, the central directory and the entry regions.
//
// Input: 1 byte that chooses how much larger the claimed archive is than the
// tail, then the tail itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mods/sync/archive_sync.hpp"
#include "mods/sync/remote_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::uint64_t kExtra[] = {0, 1, 100, 65'557, 1u << 20, 0xFFFFFFFFull,
                                             UINT64_MAX / 2, UINT64_MAX};
  std::string_view tail(reinterpret_cast<const char*>(data + 1), size - 1);
  std::uint64_t extra = kExtra[data[0] % 8];
  std::uint64_t archive_size = extra > UINT64_MAX - tail.size() ? UINT64_MAX : tail.size() + extra;
  if (data[0] & 0x80) archive_size = data[0] & 0x3F;  // also sizes below the tail's length

  corvane::content_range_total(tail.substr(0, 40));
  auto end = corvane::read_archive_tail(tail, archive_size);
  if (!end) return 0;
  auto place = corvane::locate_directory(*end, tail.size());
  if (!place) return 0;
  // A directory before the tail is read from the same bytes, as a short answer would give it.
  std::string_view directory =
      place->in_tail ? tail.substr(place->start, place->length)
                     : tail.substr(0, static_cast<std::size_t>(
                                          std::min<std::uint64_t>(place->length, tail.size())));
  auto entries = corvane::parse_central_directory(directory, end->entries);
  if (!entries) return 0;
  if (!corvane::assign_regions(*entries, end->directory_offset)) return 0;
  for (std::size_t k = 0; k < entries->size(); k = corvane::group_end(*entries, k)) {
  }
  return 0;
}
