#pragma once
// The records of a ZIP archive as they lie in its bytes: little-endian fields, the
// end record, the ZIP64 end record and its locator, the central records and their
// extra fields. Shared by the server-archive reader (over HTTP ranges) and the
// local mod-description reader; what each accepts is its own policy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// Little-endian fields; the caller makes sure the field's bytes are there.
inline std::uint16_t zip_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

inline std::uint32_t zip_u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(zip_u16(bytes, at)) |
         (static_cast<std::uint32_t>(zip_u16(bytes, at + 2)) << 16);
}

inline std::uint64_t zip_u64(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint64_t>(zip_u32(bytes, at)) |
         (static_cast<std::uint64_t>(zip_u32(bytes, at + 4)) << 32);
}

}  // namespace corvane

namespace corvane::zip {

inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

inline constexpr std::uint64_t kLocalFixed = 30;
inline constexpr std::uint64_t kCentralFixed = 46;
inline constexpr std::uint64_t kEndFixed = 22;
inline constexpr std::uint64_t kZip64EndFixed = 56;
inline constexpr std::uint64_t kZip64LocatorLength = 20;
// The end record and the longest comment it may carry.
inline constexpr std::uint64_t kMaxEndLength = kEndFixed + 0xFFFF;

// The longest central record: its fixed part and three fields of 16-bit length.
inline constexpr std::uint64_t kMaxCentralRecord = kCentralFixed + 3 * 0xFFFF;
// The most central-directory bytes a reader takes into memory. A mod archive or a
// server's mods archive with a directory this long (hundreds of thousands of
// entries) does not exist; a larger claim is refused before anything is read.
inline constexpr std::uint64_t kMaxDirectoryLength = 64u << 20;

// Whether `entries` central records can fill a directory of `length` bytes at all;
// a longer directory would fail the entry count anyway.
constexpr bool directory_fits_entries(std::uint64_t length, std::uint64_t entries) {
  return length / kMaxCentralRecord + (length % kMaxCentralRecord != 0 ? 1 : 0) <= entries;
}

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kAesExtraId = 0x9901;

// The end record, read where its signature was found.
struct EndRecord {
  std::uint64_t position = 0;  // of the signature within the searched bytes
  std::uint16_t entries = 0;   // on this disk
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;

  // Whether the real values are in the ZIP64 end record, given whether a ZIP64
  // locator precedes this record. The directory's size or offset at its maximum
  // says so; an entry count of 0xFFFF only with the locator, as without one it
  // is simply 65,535 entries.
  bool needs_zip64(bool locator) const {
    return (entries == 0xFFFF && locator) || directory_size == 0xFFFFFFFFu ||
           directory_offset == 0xFFFFFFFFu;
  }
};

// Searches the tail backwards for the end-record signature nearest its end and
// reads the record's fields; nullopt when no whole record is there.
std::optional<EndRecord> find_end_record(std::string_view tail);

// Whether the ZIP64 locator's signature starts kZip64LocatorLength bytes before
// the end record at `end_position` of `bytes` (false when those bytes are not there).
bool zip64_locator_before(std::string_view bytes, std::uint64_t end_position);

// The 64-bit directory fields of a ZIP64 end record (its 56 fixed bytes).
struct Zip64End {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
};
std::optional<Zip64End> read_zip64_end(std::string_view record);

// The ZIP64 end record's offset from its 20-byte locator.
std::optional<std::uint64_t> read_zip64_locator(std::string_view locator);

// One central record; the views point into the directory bytes.
struct CentralRecord {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t packed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  std::string_view name;
  std::string_view extra;
  std::string_view comment;
  std::uint64_t length = 0;  // of the whole record: where the next one starts

  bool encrypted() const { return (flags & 1u) != 0; }
};

// Reads the central record at `at`: nullopt when its signature is missing or its
// fixed part or name runs past the directory. The extra field and comment are cut
// at the directory's end (as far as they reach).
std::optional<CentralRecord> read_central_record(std::string_view directory, std::uint64_t at);

// The data of the first extra-field block with the id, or nullopt.
std::optional<std::string_view> find_extra(std::string_view extra, std::uint16_t id);

// Replaces the 32-bit fields that are at their maximum with the values of the
// ZIP64 extra block (size, packed size, offset, in that order). False when such a
// field has no value there.
bool apply_zip64_extra(CentralRecord& record);

// The bytes of a local header's fixed part: the offset of its data from the
// header's start, or nullopt without the local signature.
std::optional<std::uint64_t> local_data_offset(std::string_view fixed_part);

}  // namespace corvane::zip
