/*
 * Writes ZIP archives byte by byte for tests, with per-entry and per-archive overrides that let
 * header fields disagree with the real data. build_zip appends each entry's local header and data
 * to the output while collecting its central header in a separate string. It then appends the
 * directory and the end records, so each offset is the output's length when that part starts.
 * directory_claim_end and write_sparse_file together make files of any size whose only real bytes
 * are the end records. The remaining helpers supply raw deflate streams, CRC-32 values and
 * repeatable filler bytes.
 */
#include "mods/zip_builder.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <stdexcept>

namespace corvane::test {

namespace {

// Little-endian, as every ZIP field is: 0x1234 is written as 0x34 then 0x12. Bits above 16 are
// dropped.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Low 32 bits first, so put64 of 44 writes 44 followed by seven zero bytes.
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// The end of an archive: with zip64, the ZIP64 end record (found at record_at) and
// its locator, then the classic record, whose fields then only point at them.
void put_end_records(std::string& out, bool zip64, std::uint64_t record_at, std::uint64_t count,
                     std::uint64_t dir_size, std::uint64_t dir_offset, std::string_view comment) {
  if (zip64) {
    put32(out, 0x06064b50);
    // The size of the rest of the record: a 56-byte record minus the 4-byte signature and this
    // 8-byte field gives 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, dir_size);
    put64(out, dir_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    // The locator points back at the ZIP64 record's own start, which callers pass in.
    put64(out, record_at);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // With zip64 the classic fields hold only all-ones markers, which send a reader to the ZIP64
  // record for the real values.
  put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
  put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
  put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(dir_size));
  put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(dir_offset));
  put16(out, static_cast<std::uint32_t>(comment.size()));
  out += comment;
}

}  // namespace

// A single input with no repeats, so the head is fed with Z_FINISH at once.
std::string raw_deflate(const std::string& data) { return raw_deflate_repeated(data, "", 0); }

std::string raw_deflate_repeated(const std::string& head, const std::string& block,
                                 std::size_t count) {
  z_stream z{};
  // Window bits of -15 select raw deflate, with no zlib header or trailer.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out;
  std::string buffer(1 << 16, '\0');
  auto feed = [&](const std::string& data, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    // Keeps draining while the 64 KiB buffer comes back full, since one call may leave more output
    // pending.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  // Only the final feed may finish the stream. With count 0 that is the head, otherwise the last
  // block.
  feed(head, count == 0 ? Z_FINISH : Z_NO_FLUSH);
  for (std::size_t k = 0; k < count; ++k) feed(block, k + 1 == count ? Z_FINISH : Z_NO_FLUSH);
  deflateEnd(&z);
  return out;
}

// Starts from zlib's initial CRC value, so equal input always gives the same checksum.
std::uint32_t crc32_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uInt>(data.size())));
}

std::string filler(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // Spreads the seed so nearby seeds start apart. The +1 keeps the state nonzero for seed 0, where
  // a zero xorshift state would yield only zeros.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    // A 13/17/5 xorshift step; each output byte is the low byte of the state.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

std::string build_zip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options) {
  std::string out;
  std::string directory;
  for (const auto& e : entries) {
    // The gap goes in before the offset is read, so the central header points past the filler.
    out += std::string(e.gap_before, 'G');
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // Pre-packed bytes win over compression; otherwise the data is deflated or stored as is.
    const std::string stored = e.packed ? *e.packed : e.deflate ? raw_deflate(e.data) : e.data;
    // CRC and uncompressed size default to values computed from the real data, and either may be
    // overridden to make a mismatch.
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.data));
    const std::uint16_t method = e.method.value_or(e.deflate ? 8 : 0);
    const std::uint32_t size = e.size.value_or(static_cast<std::uint32_t>(e.data.size()));
    const std::uint32_t packed_size = static_cast<std::uint32_t>(stored.size());
    // local header
    put32(out, e.local_signature.value_or(0x04034b50));
    put16(out, 20);
    put16(out, e.flags);
    put16(out, method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, packed_size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(e.local_extra.size()));
    out += e.name;
    out += e.local_extra;
    out += stored;
    // central header
    std::string extra = e.central_extra;
    // The ZIP64 extra block (tag 0x0001) carries the real sizes and local-header offset, while the
    // central fields hold all-ones markers.
    if (e.zip64) {
      std::string block;
      put64(block, size);
      put64(block, packed_size);
      put64(block, offset);
      put16(extra, 0x0001);
      put16(extra, static_cast<std::uint32_t>(block.size()));
      extra += block;
    }
    put32(directory, 0x02014b50);
    put16(directory, 0x031E);
    put16(directory, e.zip64 ? 45 : 20);
    put16(directory, e.flags);
    put16(directory, method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    // Only the central header switches to markers; the local header always keeps the 32-bit sizes.
    put32(directory, e.zip64 ? 0xFFFFFFFFu : packed_size);
    put32(directory, e.zip64 ? 0xFFFFFFFFu : size);
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, static_cast<std::uint32_t>(extra.size()));
    put16(directory, static_cast<std::uint32_t>(e.central_comment.size()));
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, e.zip64 ? 0xFFFFFFFFu : offset);
    directory += e.name;
    directory += extra;
    directory += e.central_comment;
  }
  // Filler before the directory shifts the real directory offset, which is measured after it.
  out += std::string(options.gap_before_directory, 'D');
  const std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  // Each override replaces only its own end-record field, so the record can contradict the
  // directory actually written.
  const std::uint16_t count = options.entry_count.value_or(static_cast<std::uint16_t>(entries.size()));
  const std::uint32_t dir_size =
      options.directory_size.value_or(static_cast<std::uint32_t>(directory.size()));
  const std::uint32_t dir_offset = options.directory_offset.value_or(directory_offset);
  // The current output length is where the ZIP64 record would begin, since the end records are
  // appended right here.
  put_end_records(out, options.zip64, out.size(), count, dir_size, dir_offset, options.comment);
  return out;
}

// Builds only the tail of an archive, with the directory offset fixed at 0. Example: for 30 GiB
// with zip64, the ZIP64 record sits at 30 GiB - 98.
std::string directory_claim_end(std::uint64_t archive_size, std::uint64_t entries,
                                std::uint64_t directory_size, bool zip64) {
  std::string out;
  // The records are the file's last bytes: the ZIP64 one starts 22 + 20 + 56 from its end.
  put_end_records(out, zip64, archive_size - 22 - 20 - 56, entries, directory_size, 0, {});
  return out;
}

// ftruncate sets the length without writing data, and pwrite places the end at size minus its
// length. The end must not be longer than size.
void write_sparse_file(const std::filesystem::path& path, std::uint64_t size,
                       const std::string& end) {
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                  ::pwrite(fd, end.data(), end.size(), static_cast<off_t>(size - end.size())) ==
                      static_cast<ssize_t>(end.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// The filler seed comes from the tag's length and first byte, so tags differing in either get
// different payloads. The tag must not be empty.
std::string tiny_mod(const std::string& tag, std::size_t payload) {
  return build_zip({{"modinfo.json", "{\"modid\":\"" + tag + "\"}"},
                    {"data.bin", filler(payload, static_cast<std::uint32_t>(tag.size() * 7919 + static_cast<unsigned char>(tag[0])))}});
}

// Both entries are deflated, the description first, so readers must inflate to reach the modinfo.
std::string mod_with_info(const std::string& modinfo) {
  return build_zip({{"modinfo.json", modinfo, true}, {"mod.dll", filler(200, 7), true}});
}

}  // namespace corvane::test
