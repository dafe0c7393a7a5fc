#pragma once
// How the web views draw. Without a GPU render node WebKit would composite on
// the software rasteriser, which costs several cores and hundreds of MiB of
// textures; there the views draw without hardware acceleration instead.

#include <filesystem>

namespace corvane {

// True when the folder holds a render node (an entry named "renderD…").
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

enum class AccelerationPolicy { platform_default, never };

AccelerationPolicy choose_acceleration_policy(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace corvane
