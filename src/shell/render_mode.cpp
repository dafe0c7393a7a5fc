/*
 * Chooses drawing without acceleration when the device folder holds no render node. The error_code
 * iteration turns a missing or unreadable folder into false rather than an exception.
 */
#include "shell/render_mode.hpp"

#include <string_view>
#include <system_error>

namespace corvane {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

AccelerationPolicy choose_acceleration_policy(const std::filesystem::path& dri_dir) {
  return has_render_node(dri_dir) ? AccelerationPolicy::platform_default : AccelerationPolicy::never;
}

}  // namespace corvane
