/*
 * Parses ZIP records straight out of byte views. The end record is found by searching an archive's
 * tail backwards for its signature; when its fields are at their maximum, the ZIP64 locator and
 * end record supply the 64-bit directory fields. Central records are then read one at a time, and
 * each one's length says where the next starts. apply_zip64_extra fills a record's maxed 32-bit
 * fields from its extra field, and local_data_offset turns a local header's fixed part into the
 * start of its data. Every reader checks lengths and signatures before reading and answers nullopt
 * or false on short or mismatched bytes.
 */
#include "mods/zip_record.hpp"

#include <algorithm>

namespace corvane::zip {

std::optional<EndRecord> find_end_record(std::string_view tail) {
  const std::uint64_t n = tail.size();
  if (n < 4) return std::nullopt;
  // The search starts at the last place a whole 4-byte signature fits and moves toward the start,
  // so the signature nearest the end wins.
  std::uint64_t p = n - 4;
  for (;;) {
    if (zip_u32(tail, p) == kEndSignature) break;
    // Tested before the decrement because p is unsigned: at 0, --p would wrap around.
    if (p == 0) return std::nullopt;
    --p;
  }
  // The fields read below end 20 bytes after the signature; the comment-length field is not read,
  // so a truncated comment is accepted.
  if (p + 20 > n) return std::nullopt;
  EndRecord end;
  end.position = p;
  end.entries = zip_u16(tail, p + 10);
  end.directory_size = zip_u32(tail, p + 12);
  end.directory_offset = zip_u32(tail, p + 16);
  return end;
}

bool zip64_locator_before(std::string_view bytes, std::uint64_t end_position) {
  return end_position >= kZip64LocatorLength && end_position <= bytes.size() &&
         zip_u32(bytes, end_position - kZip64LocatorLength) == kZip64LocatorSignature;
}

std::optional<Zip64End> read_zip64_end(std::string_view record) {
  if (record.size() < kZip64EndFixed || zip_u32(record, 0) != kZip64EndSignature)
    return std::nullopt;
  return Zip64End{zip_u64(record, 32), zip_u64(record, 40), zip_u64(record, 48)};
}

std::optional<std::uint64_t> read_zip64_locator(std::string_view locator) {
  if (locator.size() < kZip64LocatorLength || zip_u32(locator, 0) != kZip64LocatorSignature)
    return std::nullopt;
  return zip_u64(locator, 8);
}

std::optional<CentralRecord> read_central_record(std::string_view directory, std::uint64_t at) {
  const std::uint64_t length = directory.size();
  // Testing at > length first keeps length - at from wrapping.
  if (at > length || length - at < kCentralFixed || zip_u32(directory, at) != kCentralSignature)
    return std::nullopt;
  const std::uint64_t name_length = zip_u16(directory, at + 28);
  const std::uint64_t extra_length = zip_u16(directory, at + 30);
  const std::uint64_t comment_length = zip_u16(directory, at + 32);
  const std::uint64_t name_start = at + kCentralFixed;
  // Only the name must lie whole within the directory; the extra field and comment are clipped
  // below instead.
  if (name_length > length - name_start) return std::nullopt;
  CentralRecord record;
  record.flags = zip_u16(directory, at + 8);
  record.method = zip_u16(directory, at + 10);
  record.crc32 = zip_u32(directory, at + 16);
  record.packed_size = zip_u32(directory, at + 20);
  record.size = zip_u32(directory, at + 24);
  record.local_offset = zip_u32(directory, at + 42);
  record.name = directory.substr(name_start, name_length);
  const std::uint64_t extra_start = name_start + name_length;
  // extra_start is at most length once the name check passed, so this subtraction cannot wrap.
  record.extra = directory.substr(extra_start, std::min(extra_length, length - extra_start));
  // Clamped to the end, so an extra field cut short leaves an empty comment rather than an
  // out-of-range start.
  const std::uint64_t comment_start = std::min(extra_start + extra_length, length);
  record.comment =
      directory.substr(comment_start, std::min(comment_length, length - comment_start));
  // At most 46 + 3 * 65535 per record: no overflow.
  record.length = kCentralFixed + name_length + extra_length + comment_length;
  return record;
}

std::optional<std::string_view> find_extra(std::string_view extra, std::uint16_t id) {
  std::uint64_t at = 0;
  while (extra.size() - at >= 4) {
    const std::uint16_t block_id = zip_u16(extra, at);
    const std::uint64_t block_length = zip_u16(extra, at + 2);
    // A block that runs past the field ends the search with nullopt, even if a later block would
    // have matched.
    if (block_length > extra.size() - at - 4) return std::nullopt;
    if (block_id == id) return extra.substr(at + 4, block_length);
    at += 4 + block_length;
  }
  return std::nullopt;
}

bool apply_zip64_extra(CentralRecord& record) {
  constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
  const bool wants_size = record.size == kMax32;
  const bool wants_packed = record.packed_size == kMax32;
  const bool wants_offset = record.local_offset == kMax32;
  if (!wants_size && !wants_packed && !wants_offset) return true;
  auto block = find_extra(record.extra, kZip64ExtraId);
  if (!block) return false;
  std::uint64_t at = 0;
  // Only the wanted values are present, packed in this order: with just the packed size and offset
  // at maximum, the packed size is bytes 0 to 7 and the offset bytes 8 to 15.
  auto take = [&](std::uint64_t& field) {
    if (block->size() - at < 8) return false;
    field = zip_u64(*block, at);
    at += 8;
    return true;
  };
  if (wants_size && !take(record.size)) return false;
  if (wants_packed && !take(record.packed_size)) return false;
  if (wants_offset && !take(record.local_offset)) return false;
  return true;
}

std::optional<std::uint64_t> local_data_offset(std::string_view fixed_part) {
  if (fixed_part.size() < kLocalFixed || zip_u32(fixed_part, 0) != kLocalSignature)
    return std::nullopt;
  // The data follows the 30 fixed bytes, the name (length at 26) and the extra field (length at
  // 28): a 10-byte name and a 4-byte extra give 44.
  return kLocalFixed + zip_u16(fixed_part, 26) + zip_u16(fixed_part, 28);
}

}  // namespace corvane::zip
