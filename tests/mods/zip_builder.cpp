#include "mods/zip_builder.hpp"

#include <zlib.h>

#include <stdexcept>

namespace corvane::test {

namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::uint32_t crc32_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uInt>(data.size())));
}

std::string filler(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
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
    out += std::string(e.gap_before, 'G');
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.data));
    const std::uint16_t method = e.deflate ? 8 : 0;
    // local header
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(stored.size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(e.local_extra.size()));
    out += e.name;
    out += e.local_extra;
    out += stored;
    // central header
    put32(directory, 0x02014b50);
    put16(directory, 0x031E);
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(stored.size()));
    put32(directory, static_cast<std::uint32_t>(e.data.size()));
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, static_cast<std::uint32_t>(e.central_extra.size()));
    put16(directory, static_cast<std::uint32_t>(e.central_comment.size()));
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += e.name;
    directory += e.central_extra;
    directory += e.central_comment;
  }
  out += std::string(options.gap_before_directory, 'D');
  const std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  const std::uint16_t count = options.entry_count.value_or(static_cast<std::uint16_t>(entries.size()));
  put16(out, count);
  put16(out, count);
  put32(out, options.directory_size.value_or(static_cast<std::uint32_t>(directory.size())));
  put32(out, options.directory_offset.value_or(directory_offset));
  put16(out, static_cast<std::uint32_t>(options.comment.size()));
  out += options.comment;
  return out;
}

std::string tiny_mod(const std::string& tag, std::size_t payload) {
  return build_zip({{"modinfo.json", "{\"modid\":\"" + tag + "\"}"},
                    {"data.bin", filler(payload, static_cast<std::uint32_t>(tag.size() * 7919 + static_cast<unsigned char>(tag[0])))}});
}

}  // namespace corvane::test
