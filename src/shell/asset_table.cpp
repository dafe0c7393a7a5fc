/*
 * Looks up packed files by key with a binary search and inflates their Brotli streams out of the
 * shared blob. The search is only right while the entries stay sorted by key in byte order.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace corvane {

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  // The stream is the entry's compressed_size bytes at its offset in blob. The recorded size both
  // sizes the output and checks it.
  return brotli_decompress({blob + entry->offset, entry->compressed_size}, entry->size);
}

std::vector<std::string> AssetTable::script_hashes(std::string_view) const {
  return {std::string(app_js_hash), std::string(data_js_hash)};
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream,
                                             std::size_t size) {
  std::string out(size, '\0');
  std::size_t out_size = size;
  // An empty file still has a (tiny) stream; BrotliDecoderDecompress wants a
  // non-null output buffer.
  char dummy = 0;
  uint8_t* dest = size == 0 ? reinterpret_cast<uint8_t*>(&dummy)
                            : reinterpret_cast<uint8_t*>(out.data());
  // A stream that decodes to any length other than the recorded one counts as damaged.
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &out_size, dest) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != size)
    return std::nullopt;
  return out;
}

}  // namespace corvane
