// Feeds a hostile archive to the copy of entries out of a range answer: each
// local header read and checked against the directory's entry, the fields
// skipped, the data written and checked by CRC-32, the file moved into Mods.
//
// Input: 1 byte of choices (entries, piece length, CRC-32 taken from the
// archive so that the copy can succeed), 2 bytes of directory offset, 8 bytes
// per entry (offset, size, CRC-32), then the archive's bytes from its start.

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/sync/archive_sync.hpp"
#include "mods/sync/group_copy.hpp"
#include "mods/zip_record.hpp"

namespace fs = std::filesystem;

namespace {

struct Folders {
  fs::path root, mods, download;
  Folders() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    root = base / ("corvane-group-copy-fuzz-" + std::to_string(::getpid()));
    mods = root / "Mods";
    download = root / "download";
    fs::create_directories(mods);
    fs::create_directories(download);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folders().root, ignored);
    });
  }
  static const Folders& folders();
};

const Folders& Folders::folders() {
  static const Folders* const kFolders = new Folders;  // kept for the atexit cleanup
  return *kFolders;
}

// The CRC-32 of the data the entry's local header in the archive points at, as
// far as the archive holds it.
std::uint32_t crc_in_archive(std::string_view archive, const corvane::ArchiveEntry& entry) {
  if (entry.offset >= archive.size()) return 0;
  auto data = corvane::zip::local_data_offset(archive.substr(entry.offset, corvane::zip::kLocalFixed));
  if (!data || entry.offset + *data >= archive.size()) return 0;
  std::string_view bytes = archive.substr(entry.offset + *data, entry.size);
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                                          static_cast<uInt>(bytes.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t choices = data[0];
  const std::size_t count = (choices & 3u) + 1;
  const std::size_t piece = std::size_t{1} << ((choices >> 2) & 7u) << 3;  // 8 to 1024 bytes
  const bool crc_from_archive = (choices & 0x20) != 0;
  if (size < 3 + 8 * count) return 0;
  const std::uint64_t directory_offset = corvane::zip_u16(std::string_view(
      reinterpret_cast<const char*>(data), size), 1);
  const std::string_view archive(reinterpret_cast<const char*>(data) + 3 + 8 * count,
                                 size - 3 - 8 * count);
  const std::string_view fields(reinterpret_cast<const char*>(data) + 3, 8 * count);

  const Folders& folders = Folders::folders();
  std::vector<corvane::ArchiveEntry> entries;
  for (std::size_t k = 0; k < count; ++k) {
    corvane::ArchiveEntry entry;
    entry.name = std::to_string(k) + ".zip";
    entry.offset = corvane::zip_u16(fields, 8 * k);
    entry.size = corvane::zip_u16(fields, 8 * k + 2) & 0x0FFFu;
    entry.crc32 = corvane::zip_u32(fields, 8 * k + 4);
    if (crc_from_archive) entry.crc32 = crc_in_archive(archive, entry);
    ::unlink((folders.mods / entry.name).c_str());
    entries.push_back(std::move(entry));
  }
  if (!corvane::assign_regions(entries, directory_offset)) return 0;

  corvane::ProgressEmitter progress(nullptr);
  std::uint64_t total = 0;
  for (const auto& entry : entries) total += entry.size;
  for (std::size_t first = 0; first < entries.size();) {
    const std::size_t end = corvane::group_end(entries, first);
    const std::uint64_t start = entries[first].offset;
    const std::uint64_t length = entries[end - 1].region_end - start;
    std::string_view range = start < archive.size() ? archive.substr(start, length) : std::string_view();
    std::uint64_t completed = 0;
    corvane::GroupCopy copy(entries, first, end, folders.mods, folders.download, completed, total,
                            progress);
    while (!range.empty() && copy.consume(range.substr(0, piece)))
      range.remove_prefix(std::min(piece, range.size()));
    if (!copy.finished()) {
      if (!copy.failure()) (void)copy.ended_text(std::nullopt);
      return 0;
    }
    // A finished group moved every entry into Mods, whole.
    std::uint64_t sizes = 0;
    for (std::size_t k = first; k < end; ++k) {
      struct stat st {};
      if (::stat((folders.mods / entries[k].name).c_str(), &st) != 0 ||
          static_cast<std::uint64_t>(st.st_size) != entries[k].size)
        __builtin_trap();
      sizes += entries[k].size;
    }
    if (completed != sizes || copy.next() != end) __builtin_trap();
    first = end;
  }
  return 0;
}
