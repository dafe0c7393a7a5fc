#pragma once
// The page's files as packed into the program at build time (tools/pack_assets):
// one Brotli stream per file, keyed by its path below the page root.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/fonts/..."
  std::size_t offset;    // of its Brotli stream in the table's blob
  std::size_t compressed_size;
  std::size_t size;      // decompressed
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by key
  const unsigned char* blob = nullptr;
  std::string_view app_js_hash;   // "'sha256-<base64>'" of "/app.js"
  std::string_view data_js_hash;  // the same of "/data.js"

  const AssetEntry* find(std::string_view key) const;
  // The entry's bytes, decompressed; nothing when the key is missing or the
  // stream is damaged.
  std::optional<std::string> lookup(std::string_view key) const;
  // The script-src sources a page needs: the two page-wide hashes (no page holds
  // inline scripts of its own).
  std::vector<std::string> script_hashes(std::string_view key) const;
};

// Decompresses one complete Brotli stream of known size.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream,
                                             std::size_t size);

// The launcher's own page (generated at build time).
AssetTable page_assets();

}  // namespace corvane
