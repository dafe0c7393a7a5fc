// Feeds hostile text to the update manifest reader, with its version and date
// readers behind it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.hpp"
#include "update/rfc3339.hpp"
#include "update/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)corvane::update::check_rfc3339(text);
  if (auto a = corvane::update::parse_semver(corvane::update::strip_v(text))) {
    auto b = corvane::update::parse_semver("0.2.2");
    (void)corvane::update::compare(*a, *b);
  }
  (void)corvane::update::read_manifest(text);
  return 0;
}
