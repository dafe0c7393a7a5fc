#pragma once
// Builds small ZIP archives byte by byte, including broken ones.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct ZipEntrySpec {
  std::string name;
  std::string data;
  bool deflate = false;                  // method 8, data compressed
  std::optional<std::uint32_t> crc;      // written instead of the real CRC-32
  std::size_t gap_before = 0;            // filler bytes before the local header
  std::string local_extra;               // local extra field
  std::string central_extra;
  std::string central_comment;
  std::uint16_t flags = 0;                         // general purpose flags (bit 0: encrypted)
  std::optional<std::uint16_t> method;             // written instead of 0 / 8
  std::optional<std::uint32_t> local_signature;    // written instead of the real one
  std::optional<std::string> packed;               // data as stored (already compressed)
  std::optional<std::uint32_t> size;               // uncompressed size written instead
  bool zip64 = false;  // sizes and offset only in the central ZIP64 extra block
};

struct ZipOptions {
  std::string comment;
  std::optional<std::uint16_t> entry_count;       // overrides the end record's count
  std::optional<std::uint32_t> directory_size;    // overrides
  std::optional<std::uint32_t> directory_offset;  // overrides
  std::size_t gap_before_directory = 0;
  bool zip64 = false;  // the end record points to a ZIP64 end record
};

std::string build_zip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options = {});

std::uint32_t crc32_of(const std::string& data);

// Raw deflate (no header) of the bytes.
std::string raw_deflate(const std::string& data);

// Raw deflate of `count` repetitions of `block`, made without holding them all.
std::string raw_deflate_repeated(const std::string& head, const std::string& block,
                                 std::size_t count);

// Deterministic filler bytes.
std::string filler(std::size_t size, std::uint32_t seed);

// The last bytes of an archive of `archive_size` bytes whose end record claims
// `entries` entries in a directory of `directory_size` bytes at offset 0: the
// classic record alone (16- and 32-bit fields), or with `zip64` the ZIP64 end
// record and its locator before a classic record that holds only the markers.
std::string directory_claim_end(std::uint64_t archive_size, std::uint64_t entries,
                                std::uint64_t directory_size, bool zip64);

// A sparse file of `size` bytes that ends in `end`; the rest reads as zeros and
// takes no disk space.
void write_sparse_file(const std::filesystem::path& path, std::uint64_t size,
                       const std::string& end);

// A tiny valid ZIP that can stand for a mod file (opens with a ZIP reader).
std::string tiny_mod(const std::string& tag, std::size_t payload = 64);

// A mod archive: the description deflated, then a small library entry.
std::string mod_with_info(const std::string& modinfo);

}  // namespace corvane::test
