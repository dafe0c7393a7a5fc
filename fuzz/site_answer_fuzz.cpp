// Feeds hostile text to the site-answer reader (as the site's bytes arrive:
// lossy UTF-8, then JSON with its nesting limit, then written again) and to the
// map probe's policy scan.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.hpp"
#include "core/utf8.hpp"
#include "site/map.hpp"
#include "site/news.hpp"
#include "site/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = corvane::lossy_utf8(bytes);
  if (auto value = corvane::parse_site_json(text)) {
    // What the launcher writes must read back as the same value.
    std::string written = corvane::news_cache_bytes(*value);
    auto again = corvane::parse_site_json(written);
    if (!again || *again != *value) __builtin_trap();
  }
  (void)corvane::parse_site_json(bytes);  // the cache file is read as raw bytes
  const std::vector<std::string_view> origins{corvane::build::kPageOrigin};
  bool allowed = corvane::csp_allows_origins(bytes, origins);
  // Nothing but a directive naming one of the origins can allow.
  if (allowed && bytes.find("frame-ancestors") == std::string_view::npos) __builtin_trap();
  (void)corvane::navigation_guard(bytes, "127.0.0.1");
  return 0;
}
