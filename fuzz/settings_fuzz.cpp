// Feeds hostile bytes to the launcher settings reader; whatever it accepts is
// written again and must read back as the same settings.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/settings.hpp"

namespace {

bool same(const corvane::Settings& a, const corvane::Settings& b) {
  return a.gamePath == b.gamePath && a.selectedServer == b.selectedServer &&
         a.minimizeOnLaunch == b.minimizeOnLaunch && a.useProxy == b.useProxy &&
         a.launchArgs == b.launchArgs && a.embers == b.embers &&
         a.serverPasswords == b.serverPasswords && a.serverAddresses == b.serverAddresses &&
         a.serverAccess == b.serverAccess;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto settings = corvane::parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!settings) return 0;
  auto again = corvane::parse_settings(corvane::serialize_settings(*settings));
  if (!again || !same(*settings, *again)) __builtin_trap();
  return 0;
}
