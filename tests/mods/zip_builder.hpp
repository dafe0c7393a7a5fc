#pragma once
// Builds small ZIP archives byte by byte, including broken ones.

#include <cstdint>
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

// A tiny valid ZIP that can stand for a mod file (opens with a ZIP reader).
std::string tiny_mod(const std::string& tag, std::size_t payload = 64);

// A mod archive: the description deflated, then a small library entry.
std::string mod_with_info(const std::string& modinfo);

}  // namespace corvane::test
