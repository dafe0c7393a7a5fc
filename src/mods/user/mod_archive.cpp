/*
 * Extracts the "modinfo.json" description from a mod ZIP file on disk without unpacking anything
 * else. The descriptor must be a regular file. read_directory finds the end record in the file's
 * tail, follows a ZIP64 locator when needed, and loads the central directory within fixed
 * ceilings. find_description picks the first matching name. read_entry then reads that entry's
 * stored or deflated bytes through FileReader, at most kDescriptionCap of them, and checks CRC-32
 * and UTF-8.
 */
#include "mods/user/mod_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "mods/zip_record.hpp"

namespace corvane {

namespace {

namespace text = mod_archive_text;

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

// Reads exactly `length` bytes at `offset` of a file of `size` bytes; nullopt when
// the range is outside the file or the read falls short.
class FileReader {
 public:
  FileReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const { return size_; }

  // No sum is formed, so nothing can wrap: with size 100, offset 90 and length 20, the check 20 >
  // 10 fails.
  bool fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  std::optional<std::string> read(std::uint64_t offset, std::uint64_t length) const {
    if (!fits(offset, length)) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
      // An interrupted read is retried; an error, or end of file (0) before out is full, gives
      // nullopt.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      done += static_cast<std::size_t>(n);
    }
    return out;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

struct Directory {
  std::string bytes;
  std::uint64_t entries = 0;
};

// A first look at the tail that usually holds the directory too (one read when
// the pages are cold); the whole reach of the end record only when the record is
// not in it (a long archive comment).
constexpr std::uint64_t kFirstTail = 16384;

std::optional<Directory> read_directory(const FileReader& file) {
  const std::uint64_t size = file.size();
  std::uint64_t tail_length = std::min(size, kFirstTail);
  std::optional<std::string> tail = file.read(size - tail_length, tail_length);
  if (!tail) return std::nullopt;
  auto end = zip::find_end_record(*tail);
  // The file is read again only when the record is missing and the whole reach of kMaxEndLength
  // was not covered yet; a file no longer than kFirstTail is never reread.
  if (!end && tail_length < std::min(size, zip::kMaxEndLength)) {
    tail_length = std::min(size, zip::kMaxEndLength);
    tail = file.read(size - tail_length, tail_length);
    if (!tail) return std::nullopt;
    end = zip::find_end_record(*tail);
  }
  if (!end) return std::nullopt;
  const std::uint64_t tail_start = size - tail_length;
  const std::uint64_t end_at = tail_start + end->position;

  std::uint64_t entries = end->entries;
  std::uint64_t directory_size = end->directory_size;
  std::uint64_t directory_offset = end->directory_offset;
  // The directory must end before the end record, or before the ZIP64 end record once that is
  // used.
  std::uint64_t directory_limit = end_at;
  std::optional<std::uint64_t> record_at;  // of the ZIP64 end record, from its locator
  // The locator is looked for only when needs_zip64(true) holds and there is room for it before
  // the end record.
  if (end->needs_zip64(true) && end_at >= zip::kZip64LocatorLength) {
    auto locator = file.read(end_at - zip::kZip64LocatorLength, zip::kZip64LocatorLength);
    if (locator) record_at = zip::read_zip64_locator(*locator);
  }
  // With the locator's presence known, a record needing ZIP64 but lacking a locator is refused;
  // otherwise the ZIP64 record's values replace the end record's.
  if (end->needs_zip64(record_at.has_value())) {
    if (!record_at) return std::nullopt;
    auto record = file.read(*record_at, zip::kZip64EndFixed);
    auto wide = record ? zip::read_zip64_end(*record) : std::nullopt;
    if (!wide) return std::nullopt;
    entries = wide->entries;
    directory_size = wide->directory_size;
    directory_offset = wide->directory_offset;
    directory_limit = *record_at;
  }
  // Checked as offset ≤ limit and then size ≤ limit − offset, so no sum can wrap.
  if (directory_offset > directory_limit || directory_size > directory_limit - directory_offset)
    return std::nullopt;
  // Memory follows the claim: one beyond the ceiling, or longer than its entries
  // could fill, is refused before any of it is read.
  if (directory_size > zip::kMaxDirectoryLength ||
      !zip::directory_fits_entries(directory_size, entries))
    return std::nullopt;

  Directory directory;
  directory.entries = entries;
  // directory_limit lies at or before the end record, which is inside the tail. So a directory
  // starting at or after tail_start lies wholly in the tail.
  if (directory_offset >= tail_start) {
    directory.bytes = tail->substr(directory_offset - tail_start, directory_size);
  } else {
    auto bytes = file.read(directory_offset, directory_size);
    if (!bytes) return std::nullopt;
    directory.bytes = std::move(*bytes);
  }
  return directory;
}

// Walks every central record (a damaged one refuses the archive) and keeps the
// first whose whole name is "modinfo.json" in any ASCII case.
std::expected<std::optional<zip::CentralRecord>, std::string> find_description(
    const Directory& directory) {
  std::optional<zip::CentralRecord> found;
  std::uint64_t count = 0;
  std::uint64_t at = 0;
  const std::string_view bytes = directory.bytes;
  // Every record is read and counted even after a match, so a damaged record anywhere refuses the
  // archive.
  while (at < bytes.size()) {
    auto record = zip::read_central_record(bytes, at);
    if (!record || record->length > bytes.size() - at) return fail(text::kNotArchive);
    if (!found && ascii_iequals(record->name, "modinfo.json")) {
      // Sizes or offset at their maximum without a ZIP64 block: a damaged directory.
      if (!zip::apply_zip64_extra(*record)) return fail(text::kNotArchive);
      found = *record;
    }
    ++count;
    at += record->length;
  }
  // The walk must find exactly the count the end record announced.
  if (count != directory.entries) return fail(text::kNotArchive);
  return found;
}

std::expected<std::string, std::string> inflate_capped(const FileReader& file,
                                                       std::uint64_t start, std::uint64_t packed,
                                                       std::size_t cap) {
  z_stream z{};
  // Negative window bits select a raw deflate stream, because ZIP entries carry no zlib header.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(text::kUnreadable);
  // out is sized to cap up front and inflate writes only into its unused part, so no more than cap
  // bytes are ever produced.
  std::string out(cap, '\0');
  std::size_t produced = 0;
  std::uint64_t consumed = 0;
  constexpr std::uint64_t kChunk = 64 * 1024;
  bool ended = false;
  bool broken = false;
  std::string input;
  // The loop stops when cap bytes are produced, the stream ends, or reading or decoding fails.
  // Reaching cap before the end only truncates the text.
  while (produced < cap && !ended && !broken) {
    if (z.avail_in == 0) {
      if (consumed == packed) break;  // the data ran out before the stream ended
      // Input is read in chunks of at most 64 KiB and never past the entry's packed size.
      const std::uint64_t length = std::min(kChunk, packed - consumed);
      auto chunk = file.read(start + consumed, length);
      if (!chunk) {
        broken = true;
        break;
      }
      input = std::move(*chunk);
      consumed += length;
      z.next_in = reinterpret_cast<Bytef*>(input.data());
      z.avail_in = static_cast<uInt>(input.size());
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(cap - produced);
    const int status = inflate(&z, Z_NO_FLUSH);
    produced = cap - z.avail_out;
    if (status == Z_STREAM_END) ended = true;
    else if (status != Z_OK && status != Z_BUF_ERROR) broken = true;
  }
  inflateEnd(&z);
  if (broken) return fail(text::kUnreadable);
  // A stream whose input ran out early returns a shorter text, which read_entry refuses.
  out.resize(produced);
  return out;
}

std::expected<std::string, std::string> read_entry(const FileReader& file,
                                                   const zip::CentralRecord& record) {
  // Encrypted entries, AES entries and methods other than stored (0) and deflate (8) are refused
  // before any data is read.
  if (record.encrypted()) return fail(text::kEncrypted);
  if (zip::find_extra(record.extra, zip::kAesExtraId)) return fail(text::kAes);
  if (record.method != 0 && record.method != 8) return fail(text::kMethod);

  auto header = file.read(record.local_offset, zip::kLocalFixed);
  if (!header) return fail(text::kIo);
  // The data offset comes from the local header, not from the central record.
  auto data_offset = zip::local_data_offset(*header);
  if (!data_offset) return fail(text::kLocalHeader);
  const std::uint64_t start = record.local_offset + *data_offset;
  if (!file.fits(start, record.packed_size)) return fail(text::kUnreadable);

  // Example: a 5-byte entry gives cap 5, while an entry larger than kDescriptionCap is read only
  // up to kDescriptionCap.
  const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(record.size, kDescriptionCap));
  std::string content;
  if (record.method == 0) {
    if (record.packed_size != record.size) return fail(text::kUnreadable);
    auto bytes = file.read(start, cap);
    if (!bytes) return fail(text::kUnreadable);
    content = std::move(*bytes);
  } else {
    content = CORVANE_TRY(inflate_capped(file, start, record.packed_size, cap));
  }
  if (content.size() < cap) return fail(text::kUnreadable);  // the entry ended early
  // The CRC-32 is checked only when the whole entry was read; a capped read of a larger entry
  // skips it.
  if (content.size() == record.size) {
    const auto crc = crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()),
                             content.size());
    if (crc != record.crc32) return fail(text::kUnreadable);
  }
  if (!is_valid_utf8(content)) return fail(text::kUnreadable);
  return content;
}

}  // namespace

std::expected<std::string, std::string> read_mod_description_fd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected(errno_text(errno));
  // A FIFO, a device or a folder is never opened as an archive (and never blocks).
  if (!S_ISREG(info.st_mode) || info.st_size < 0) return fail(text::kNotArchive);
  const FileReader file(fd, static_cast<std::uint64_t>(info.st_size));

  auto directory = read_directory(file);
  if (!directory) return fail(text::kNotArchive);
  auto record = CORVANE_TRY(find_description(*directory));
  if (!record) return fail(text::kNoDescription);
  return read_entry(file, *record);
}

std::expected<std::string, std::string> read_mod_description(const std::filesystem::path& archive) {
  // O_NONBLOCK acts on the open itself, before read_mod_description_fd checks the file type.
  const UniqueFd fd{::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (!fd) return std::unexpected(errno_text(errno));
  return read_mod_description_fd(fd.get());
}

}  // namespace corvane
