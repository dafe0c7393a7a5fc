// Feeds hostile archives to the update package reader. The input is the tar
// archive, gzip-compressed here, so that the mutations reach the tar layer and
// the reader's search for the one AppImage rather than stopping at the gzip
// layer; the header checksums are set here too, as a tar writer would.
//
// Input: 1 byte of choices (bit 0: the rest is the package as it is, not
// compressed; bit 1: header checksums left as they are), then the rest.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/package.hpp"

namespace {

constexpr std::size_t kBlock = 512;

// A header's size field: octal digits, or base-256 when its first byte has the
// high bit; nullopt past what any input could hold.
std::optional<std::uint64_t> header_size(const std::string& tar, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(tar[at + 124 + i]); };
  std::uint64_t size = 0;
  if (byte(0) & 0x80) {
    for (std::size_t i = 1; i < 12; ++i) {
      if (size >> 55) return std::nullopt;
      size = (size << 8) | byte(i);
    }
    return size;
  }
  for (std::size_t i = 0; i < 12; ++i) {
    const unsigned char c = byte(i);
    if (c == ' ' && size == 0) continue;
    if (c < '0' || c > '7') break;
    if (size >> 60) return std::nullopt;
    size = size * 8 + (c - '0');
  }
  return size;
}

// Writes the checksum of every header, found by walking the archive from its
// first block over each entry's data.
void set_checksums(std::string& tar) {
  for (std::size_t at = 0; at + kBlock <= tar.size();) {
    if (tar.find_first_not_of('\0', at) >= at + kBlock) {  // an end block
      at += kBlock;
      continue;
    }
    tar.replace(at + 148, 8, 8, ' ');
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(tar[at + i]);
    char field[8];
    for (int i = 5; i >= 0; --i, sum >>= 3) field[i] = static_cast<char>('0' + (sum & 7));
    field[6] = '\0';
    field[7] = ' ';
    tar.replace(at + 148, 8, field, 8);
    const auto size = header_size(tar, at);
    if (!size || *size > tar.size()) return;
    at += kBlock + (*size + kBlock - 1) / kBlock * kBlock;
  }
}

std::string gzip(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    (void)corvane::update::extract_appimage(rest);
    return 0;
  }
  if (!(data[0] & 2)) set_checksums(rest);
  (void)corvane::update::extract_appimage(gzip(rest));
  return 0;
}
